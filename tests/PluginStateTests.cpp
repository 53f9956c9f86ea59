// The plugin's saved state: what a host saves with its project and hands back
// when the project is opened again, the page's part of it included.
#include "ExportDecoding.h"
#include "Main.h"
#include "NativeFunctions.h"
#include "RecordingExport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// At 8000 Hz a block of 400 samples lasts 0.05 s, so recordTone (40) gives 2.00 s and recordTone
// (4) gives 0.20 s, the lengths getRecordingLength reports below.
constexpr double rate = 8000.0;
constexpr int block = 400;

// A play head whose playing flag and ppq the test drives. Bar start 8, 93 bpm and 4/4 are fixed,
// so the starting ppq of 9.0 lies one beat into the bar.
struct ScriptedHost : juce::AudioPlayHead
{
    bool playing = false;
    double ppq = 9.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (8.0);
        info.setBpm (93.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }
};

/** A plugin instance as a host makes one: mono, prepared, with a play head. */
struct Instance
{
    // Bus layout first, then rate and block size, then prepareToPlay, then the play head: the
    // order a host sets up an instance before its first block.
    Instance()
    {
        processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono());
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        processor.setPlayHead (&host);
    }

    /** Records n blocks of a tone, the transport starting halfway. */
    void recordTone (int n)
    {
        // The assert ends the test at once if a new recording take cannot be started.
        ASSERT_TRUE (processor.emptyTake (true));

        for (int i = 0; i < n; ++i)
        {
            // The first half of the blocks record with the transport stopped and the second half
            // with it playing; with n = 40 that is 20 stopped blocks, then 20 playing ones.
            host.playing = i >= n / 2;
            juce::AudioBuffer<float> audio (1, block);
            // The phase follows the absolute sample index, so the tone runs on across blocks and
            // the decoded sample 123 can be recomputed exactly.
            for (int s = 0; s < block; ++s)
                audio.setSample (0, s, 0.5f * std::sin ((i * block + s) * 0.05f));
            juce::MidiBuffer midi;
            processor.processBlock (audio, midi);
            // While playing, ppq advances by 400 / 8000 * 93 / 60 = 0.0775 quarter notes per
            // block, the distance a 93 bpm transport covers in 0.05 s.
            if (host.playing)
                host.ppq += block / rate * 93.0 / 60.0;
        }

        processor.stopRecording();
    }

    // Runs a page-facing native function by name on this processor, with the context's second
    // member left default, and returns its text answer.
    juce::String call (const char* name, NativeFunctions::Arguments args = {})
    {
        const NativeFunctions::Context context { processor, {} };
        return NativeFunctions::find (name) (context, args);
    }

    // The bytes a host would store in its project for this instance.
    juce::MemoryBlock state()
    {
        juce::MemoryBlock bytes;
        processor.getStateInformation (bytes);
        return bytes;
    }

    void restore (const juce::MemoryBlock& bytes) { processor.setStateInformation (bytes.getData(), (int) bytes.getSize()); }

    // loadPageState answers with JSON holding a status and, when one is stored, the page text.
    juce::var pageState() { return juce::JSON::parse (call ("loadPageState")); }

    ScriptedHost host;
    WebViewPluginAudioProcessorWrapper processor;
};

// Timing is compared through its JSON form, so every field it serializes must match.
void expectSameTiming (const TakeTiming& a, const TakeTiming& b)
{
    EXPECT_EQ (a.toJson(), b.toJson());
}
} // namespace

TEST (PluginState, RoundTripOfTakeTimingAndPageText)
{
    Instance saved;
    saved.recordTone (40);
    // Non-ASCII page text checks that UTF-8 survives saving and restoring unchanged.
    const auto page = juce::String::fromUTF8 (u8"{\"notes\":[60,64],\"title\":\"Étude à 93\"}");
    EXPECT_EQ (saved.call ("savePageState", { page }), "ok");
    const auto bytes = saved.state();

    Instance reopened;
    // Before any restore, a new instance reports status "none" and has no page.
    EXPECT_EQ (reopened.pageState()["status"].toString(), "none");
    EXPECT_TRUE (reopened.pageState()["page"].isVoid());
    reopened.restore (bytes);

    EXPECT_EQ (reopened.pageState()["status"].toString(), "restored");
    EXPECT_EQ (reopened.pageState()["page"].toString(), page);
    // The whole export text must match, so the restored take carries the same audio and encoding
    // as the saved one.
    EXPECT_EQ (reopened.call ("getRecordedAudio"), saved.call ("getRecordedAudio"));
    // 40 blocks of 400 samples at 8000 Hz give 16000 samples, reported as 2.00 s.
    EXPECT_EQ (reopened.call ("getRecordingLength"), "2.00");
    expectSameTiming (reopened.processor.takeTiming(), saved.processor.takeTiming());
    ASSERT_EQ (reopened.processor.takeTiming().events.size(), 2u);

    // The restored take is the one the export gives, at its own rate.
    double sampleRate = 0.0;
    int bits = 0;
    // decode fills sampleRate and bits from the export and returns the samples.
    const auto samples = decode (reopened.call ("getRecordedAudio"), sampleRate, bits);
    EXPECT_EQ (sampleRate, rate);
    ASSERT_EQ (samples.getNumSamples(), 40 * block);
    // The tolerance is 1/32768, one step of a signed 16-bit sample.
    EXPECT_NEAR (samples.getSample (0, 123), 0.5f * std::sin (123 * 0.05f), 1.0 / 32768);

    // Saved again with nothing changed, the state is the same.
    EXPECT_EQ (reopened.state(), bytes);

    // A new recording in the reopened instance starts a take of its own.
    reopened.recordTone (4);
    // 0.20 s and not 2.20 s: four new blocks replace the restored take instead of being added to
    // it.
    EXPECT_EQ (reopened.call ("getRecordingLength"), "0.20");
}

TEST (PluginState, NothingSavedOpensAsBefore)
{
    Instance instance;
    instance.recordTone (4);
    const auto take = instance.call ("getRecordedAudio");

    // An empty state (null data, zero bytes) loads nothing: status stays "none" and the take in
    // memory is untouched.
    instance.processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (instance.pageState()["status"].toString(), "none");
    EXPECT_EQ (instance.call ("getRecordedAudio"), take);

    // A fresh instance saves a state that restores to nothing recorded.
    Instance fresh, other;
    // Even with nothing recorded and no page, a fresh instance's state restores as "restored",
    // with no page and an empty export.
    other.restore (fresh.state());
    EXPECT_EQ (other.pageState()["status"].toString(), "restored");
    EXPECT_TRUE (other.pageState()["page"].isVoid());
    EXPECT_EQ (other.call ("getRecordedAudio"), "");
}

TEST (PluginState, ADamagedOrForeignStateLoadsNothingAndKeepsTheTake)
{
    Instance saved;
    saved.recordTone (10);
    saved.call ("savePageState", { "saved page" });
    const auto good = saved.state();

    struct Case { const char* what; std::function<juce::MemoryBlock()> bytes; const char* status; };
    // Copies the good state and overwrites the single byte at the given offset.
    const auto changed = [&] (size_t at, char value) { auto b = good; static_cast<char*> (b.getData())[at] = value; return b; };
    // Only the case that sets byte 8 to 2 reports other_version. Every other case reports damaged:
    // a changed take byte, truncation at several lengths, foreign data, or a state one byte over
    // maxStateBytes.
    const Case cases[] {
        { "a byte of the take changed", [&] { return changed (good.getSize() - 100, 0x55); }, "damaged" },
        { "cut short", [&] { return juce::MemoryBlock (good.getData(), good.getSize() - 1); }, "damaged" },
        { "header only", [&] { return juce::MemoryBlock (good.getData(), 20); }, "damaged" },
        { "one byte", [&] { return juce::MemoryBlock ("Q", 1); }, "damaged" },
        { "not ours", [&] { return juce::MemoryBlock ("<?xml version=\"1.0\"?><state/>", 29); }, "damaged" },
        { "another version", [&] { return changed (8, 2); }, "other_version" },
        { "oversized", [&] { auto b = good; b.setSize (PluginState::maxStateBytes + 1, true); return b; }, "damaged" },
    };

    for (const auto& c : cases)
    {
        Instance instance;
        // Each instance first has its own take and page, so the test can see that a failed restore
        // leaves both in place.
        instance.recordTone (4);
        instance.call ("savePageState", { "page of this session" });
        const auto take = instance.call ("getRecordedAudio");

        instance.restore (c.bytes());
        EXPECT_EQ (instance.pageState()["status"].toString(), c.status) << c.what;
        EXPECT_EQ (instance.pageState()["page"].toString(), "page of this session") << c.what;
        EXPECT_EQ (instance.call ("getRecordedAudio"), take) << c.what;
    }
}

TEST (PluginState, ARestoreNeverReplacesATakeInMemory)
{
    Instance saved;
    saved.recordTone (10);
    saved.call ("savePageState", { "saved page" });
    const auto bytes = saved.state();

    // Being recorded, or stopped and not yet saved (a host's undo or a preset loaded meanwhile).
    for (const bool stillRecording : { true, false })
    {
        Instance instance;
        // One silent block is recorded, which leaves writePosition at 400 in both variants.
        ASSERT_TRUE (instance.processor.emptyTake (true));
        juce::AudioBuffer<float> audio (1, block);
        audio.clear();
        juce::MidiBuffer midi;
        instance.processor.processBlock (audio, midi);

        if (! stillRecording)
            instance.processor.stopRecording();

        const auto take = instance.call ("getRecordedAudio");
        // A state that carries a take still restores its page, but reports restored_without_take.
        // The recording flag, writePosition and the take in memory stay exactly as they were.
        instance.restore (bytes);
        EXPECT_EQ (instance.pageState()["status"].toString(), "restored_without_take") << stillRecording;
        EXPECT_EQ (instance.pageState()["page"].toString(), "saved page") << stillRecording;
        EXPECT_EQ (instance.processor.recordingActive.load(), stillRecording);
        EXPECT_EQ (instance.processor.writePosition.load(), block);
        EXPECT_EQ (instance.call ("getRecordedAudio"), take) << stillRecording;
    }
}

TEST (PluginState, ATakeNotRestoredLeavesTheRestOfTheState)
{
    Instance saved;
    saved.recordTone (10);
    // read turns the saved bytes back into contents. These are edited below and rewritten with
    // write, which gives states whose container reads fine but whose take cannot be used.
    auto good = PluginState::read (saved.state().getData(), saved.state().getSize()).contents;
    good.page = "notes";
    good.hasPage = true;

    // The header's own length, rate or channels disagree with the timing, or the take is faster than we restore.
    const auto withHeaderByte = [&] (size_t at, juce::uint8 value)
    {
        auto c = good;
        static_cast<juce::uint8*> (c.flac.getData())[at] = value;
        return c;
    };
    auto faster = good;
    faster.timing.sampleRate = 768000.0;

    struct Case { const char* what; PluginState::Contents contents; };
    const Case cases[] {
        { "no length in the header (decoded whole to count)", [&] { auto c = good; for (size_t i = 21; i < 26; ++i) static_cast<juce::uint8*> (c.flac.getData())[i] &= (i == 21 ? 0xf0 : 0); return c; }() },
        { "two channels", withHeaderByte (20, (juce::uint8) (static_cast<const juce::uint8*> (good.flac.getData())[20] | 2)) },
        { "not FLAC", withHeaderByte (0, 'X') },
        { "recorded at 768 kHz", faster },
    };

    for (const auto& c : cases)
    {
        const auto bytes = PluginState::write (c.contents);
        // Every edited state still reads as restored at the container level, so the take is
        // refused only when an instance restores it.
        EXPECT_EQ (PluginState::read (bytes.getData(), bytes.getSize()).status, PluginState::Status::restored) << c.what;

        Instance instance;
        instance.restore (bytes);
        EXPECT_EQ (instance.pageState()["status"].toString(), "restored_without_take") << c.what;
        EXPECT_EQ (instance.pageState()["page"].toString(), "notes") << c.what;
        // An empty export means no take was loaded.
        EXPECT_EQ (instance.call ("getRecordedAudio"), "") << c.what;
    }

    Instance instance;
    // The unedited contents, with the page added, restore fully, so each case above fails because
    // of its edit alone.
    instance.restore (PluginState::write (good));
    EXPECT_EQ (instance.pageState()["status"].toString(), "restored");
}

TEST (PluginState, SavedWhileRecordingTheTakeAndItsTimingStillMatch)
{
    // A host may save its project while the take grows: the take is encoded meanwhile.
    Instance recording;
    ASSERT_TRUE (recording.processor.emptyTake (true));
    std::atomic<bool> stop { false };
    // The audio thread keeps feeding blocks, pausing 200 µs between them, while the main thread
    // saves; the take grows during each save.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (1, block);
        juce::MidiBuffer midi;
        for (int i = 0; ! stop.load(); ++i)
        {
            for (int s = 0; s < block; ++s)
                buffer.setSample (0, s, 0.5f * std::sin ((i * block + s) * 0.05f));
            recording.processor.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // Waits until 20 s at 8000 Hz (160000 samples) have been written, so every save has a sizeable
    // take to encode while the thread keeps adding to it.
    while (recording.processor.writePosition.load() < 20 * (int) rate)
        std::this_thread::yield();

    // Four saves taken at different moments of the growing take; each must restore fully and with
    // a non-empty take.
    for (int save = 0; save < 4; ++save)
    {
        Instance reopened;
        reopened.restore (recording.state());
        EXPECT_EQ (reopened.pageState()["status"].toString(), "restored") << save;
        EXPECT_GT (reopened.processor.writePosition.load(), 0) << save;
    }

    // The thread refers to recording, so it is stopped and joined before recording goes out of
    // scope.
    stop = true;
    audio.join();
}

TEST (PluginState, ATakeTooLargeForTheStateIsLeftOutAndSaidToBe)
{
    PluginState::Contents contents;
    contents.page = "notes";
    contents.hasPage = true;
    contents.take = PluginState::Take::included;
    contents.timing.sampleRate = rate;
    contents.timing.length = 10;
    // The take alone is as large as the whole state may be (zero-filled), so it cannot fit with
    // the rest.
    contents.flac.setSize (PluginState::maxStateBytes, true);

    const auto bytes = PluginState::write (contents);
    // The state is written with the take left out instead of growing past the limit, so it stays
    // under 1000 bytes.
    EXPECT_LT (bytes.getSize(), 1000u);

    const auto read = PluginState::read (bytes.getData(), bytes.getSize());
    // Reading it back gives restoredWithoutTake with the take marked leftOut, while the page
    // survives.
    EXPECT_EQ (read.status, PluginState::Status::restoredWithoutTake);
    EXPECT_EQ (read.contents.page, "notes");
    EXPECT_EQ (read.contents.take, PluginState::Take::leftOut);

    Instance instance;
    instance.restore (bytes);
    EXPECT_EQ (instance.pageState()["status"].toString(), "restored_without_take");
    EXPECT_EQ (instance.pageState()["page"].toString(), "notes");
}

TEST (PluginState, SavePageStateChecksItsArgument)
{
    Instance instance;
    // Exactly maxPageBytes one-byte characters, the largest page accepted.
    const juce::String largest = juce::String::repeatedString ("x", (int) PluginState::maxPageBytes);

    struct Case { NativeFunctions::Arguments args; const char* answer; };
    // Only a single string argument is accepted; each refused answer names why.
    const Case cases[] {
        { {}, "error_invalid" },
        { { 42 }, "error_invalid" },
        { { juce::var() }, "error_invalid" },
        { { juce::String::fromUTF8 ("a\xed\xa0\x80") }, "error_invalid" }, // a lone surrogate
        { { juce::var (juce::Array<juce::var> { "text" }) }, "error_invalid" }, // an array, not its text
        { { largest + "y" }, "error_too_large" },
        // Counted in UTF-8 bytes: a two-byte character over the limit.
        { { largest.dropLastCharacters (1) + juce::String::fromUTF8 (u8"é") }, "error_too_large" },
        { { largest }, "ok" },
        { { "" }, "ok" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (instance.call ("savePageState", c.args), c.answer) << (&c - cases);

    // The last text stored is the one kept, and saved.
    EXPECT_EQ (instance.pageState()["page"].toString(), "");
    Instance other;
    // The empty text, accepted after the largest page, is what a restore of this instance's state
    // brings back.
    other.restore (instance.state());
    EXPECT_EQ (other.pageState()["page"].toString(), "");
    EXPECT_EQ (other.pageState()["status"].toString(), "restored");
}
