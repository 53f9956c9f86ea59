// The host's time over a take, captured by the real processor from a play head
// of the tests' own that plays a transport as a host would.
#include "Main.h"
#include "NativeFunctions.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
// At this rate a block of 480 samples is 0.01 s, so a count of blocks converts straight to samples
// and seconds, e.g. 215 blocks make a take length of 103200.
constexpr double rate = 48000.0;
constexpr int block = 480;

/** A host's transport: where it is, whether it rolls, its tempo and meter. */
struct FakeHost : juce::AudioPlayHead
{
    bool playing = false;
    double ppq = 0.0, bpm = 120.0;
    int numerator = 4, denominator = 4;
    /** False: the host says nothing this block, as LV2 hosts do between changes. */
    bool speaks = true;

    // With speaks false the optional comes back empty, and the processor must carry on from the
    // last position it was given. The bar start rounds ppq down to whole bars: ppq 9 in 4/4 gives
    // barLength 4, floor (2.25) = 2, so 8.0, which the first test expects. The 1e-9 puts a ppq
    // that has drifted a hair below a bar line onto that bar. In 3/4 barLength is 3.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! speaks)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        const auto barLength = numerator * 4.0 / denominator;
        info.setPpqPositionOfLastBarStart (std::floor (ppq / barLength + 1e-9) * barLength);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        return info;
    }

    // Moves by seconds times beats per second. One block at 93 bpm is 0.01 s * 1.55 = 0.0155
    // quarter notes. A stopped transport stays put.
    void advance (int samples)
    {
        if (playing)
            ppq += samples / rate * bpm / 60.0;
    }
};

struct Session : ::testing::Test
{
    Session()
    {
        // The mono bus matches the single-channel buffers that run builds. The play head is set
        // after preparing, so the first block already sees the fake host.
        processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono());
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        processor.setPlayHead (&host);
    }

    /** Runs n blocks through the processor, the host's transport moving with them. */
    void run (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // A fresh, silent buffer for each block. The host advances only after processBlock, so
            // each block reads the position of its own first sample.
            juce::AudioBuffer<float> audio (1, block);
            audio.clear();
            juce::MidiBuffer midi;
            processor.processBlock (audio, midi);
            host.advance (block);
        }
    }

    void record() { ASSERT_TRUE (processor.emptyTake (true)); }

    /** Where the timing puts a take sample, as the page maps it. */
    static double mapped (const TakeTiming& timing, juce::int64 sample)
    {
        const TimingEvent* from = &timing.events.front();
        for (const auto& event : timing.events)
            if (event.sample <= sample)
                from = &event;
        return *HostTimeline::predictPpq (*from, sample, timing.sampleRate);
    }

    FakeHost host;
    WebViewPluginAudioProcessorWrapper processor;
};
} // namespace

// Ten blocks stopped, then 200 rolling, then 5 stopped, give events at samples 0, 4800 and 100800.
// The stop lands at 9 + 200 * 0.01 * 1.55 = 12.1, and block 110 maps to 9 + 1.55 = 10.55.
TEST_F (Session, TransportStartedAfterRecordThenStopped)
{
    host.ppq = 9.0; // bar 3, beat 2 in 4/4
    host.bpm = 93.0;
    record();
    run (10);
    host.playing = true;
    run (200);
    host.playing = false;
    run (5);

    const auto timing = processor.takeTiming();
    EXPECT_TRUE (timing.host);
    EXPECT_EQ (timing.sampleRate, rate);
    EXPECT_EQ (timing.length, 215 * block);
    ASSERT_EQ (timing.events.size(), 3u);

    const auto& stopped = timing.events[0];
    EXPECT_EQ (stopped.sample, 0);
    EXPECT_FALSE (stopped.playing);
    EXPECT_EQ (stopped.ppq, 9.0);
    EXPECT_EQ (stopped.barPpq, 8.0);
    EXPECT_EQ (stopped.bpm, 93.0);
    EXPECT_EQ (stopped.numerator, 4);
    EXPECT_EQ (stopped.denominator, 4);

    EXPECT_EQ (timing.events[1].sample, 10 * block);
    EXPECT_TRUE (timing.events[1].playing);
    EXPECT_EQ (timing.events[1].ppq, 9.0);

    EXPECT_EQ (timing.events[2].sample, 210 * block);
    EXPECT_FALSE (timing.events[2].playing);
    EXPECT_NEAR (*timing.events[2].ppq, 9.0 + 200 * block / rate * 93.0 / 60.0, 1e-9);
    EXPECT_NEAR (mapped (timing, 110 * block), 9.0 + 100 * block / rate * 93.0 / 60.0, 1e-9);
}

// The opening event plus one each for the tempo change, the meter change and the jump back make
// four events. After the loop at 120 bpm the host moves 2 quarter notes a second, so 10 blocks
// later it is 0.2 past the loop's ppq.
TEST_F (Session, TempoAndMeterChangesAndALoopEachMakeOneEvent)
{
    host.playing = true;
    host.bpm = 93.0;
    record();
    run (20);
    host.bpm = 120.0;
    run (20);
    host.numerator = 3;
    run (20);
    host.ppq -= 6.0; // the loop goes back to its start
    run (20);

    const auto timing = processor.takeTiming();
    ASSERT_EQ (timing.events.size(), 4u);
    EXPECT_EQ (timing.events[1].sample, 20 * block);
    EXPECT_EQ (timing.events[1].bpm, 120.0);
    EXPECT_EQ (timing.events[2].sample, 40 * block);
    EXPECT_EQ (timing.events[2].numerator, 3);
    EXPECT_EQ (timing.events[3].sample, 60 * block);

    // Between events the page's extrapolation lands where the host was.
    const auto afterLoop = *timing.events[3].ppq;
    EXPECT_NEAR (mapped (timing, 70 * block), afterLoop + 10 * block / rate * 2.0, 1e-9);
    EXPECT_EQ (timing.dropped, 0);
}

// The take's first event is extrapolated through the silence: 1 spoken block plus 20 silent ones
// at 93 bpm is 21 * 0.0155 = 0.3255, still in bar 0. The tempo change is back-computed from the
// final ppq over the 31 blocks since it was spoken.
TEST_F (Session, AHostThatSpeaksOnlyOnChangesIsCarriedOn)
{
    // As an LV2 host: the position once, then nothing until the tempo changes.
    host.playing = true;
    host.bpm = 93.0;
    run (1);
    host.speaks = false;
    run (20);
    record(); // pressed while the host says nothing
    run (30);
    host.bpm = 100.0;
    host.speaks = true;
    run (1);
    host.speaks = false;
    run (30);

    const auto timing = processor.takeTiming();
    ASSERT_EQ (timing.events.size(), 2u);
    EXPECT_EQ (timing.events[0].sample, 0);
    EXPECT_NEAR (*timing.events[0].ppq, 21 * block / rate * 93.0 / 60.0, 1e-9);
    EXPECT_EQ (timing.events[0].barPpq, 0.0);
    EXPECT_EQ (timing.events[1].sample, 30 * block);
    EXPECT_NEAR (*timing.events[1].ppq, host.ppq - 31 * block / rate * 100.0 / 60.0, 1e-9);
}

TEST_F (Session, NoPlayHeadOrAHostWithoutPositionGivesNoHostTime)
{
    // Without a play head the length still counts every sample, but there are no events and host
    // is false, in JSON as well.
    processor.setPlayHead (nullptr);
    record();
    run (10);

    auto timing = processor.takeTiming();
    EXPECT_FALSE (timing.host);
    EXPECT_TRUE (timing.events.empty());
    EXPECT_EQ (timing.length, 10 * block);

    const auto json = juce::JSON::parse (timing.toJson());
    EXPECT_EQ (json["host"], juce::var (false));
    EXPECT_EQ (json["events"].size(), 0);
    EXPECT_EQ ((int) json["length"], 10 * block);
}

TEST_F (Session, ANewTakeStartsItsOwnTimingAndAFullListCountsWhatItDrops)
{
    host.playing = true;
    record();

    // The tempo changes every block, so every block makes an event. The list keeps the first
    // capacity of them and counts the remaining 40 as dropped.
    for (int i = 0; i < HostTimeline::capacity + 40; ++i)
    {
        host.bpm = 90.0 + i * 0.01;
        run (1);
    }

    auto timing = processor.takeTiming();
    EXPECT_EQ ((int) timing.events.size(), HostTimeline::capacity);
    EXPECT_EQ (timing.dropped, 40);

    host.ppq = 100.0;
    // Recording again clears both the events and the dropped count. The new take opens with one
    // event at the position of the moment, ppq 100.
    record();
    run (3);
    timing = processor.takeTiming();
    ASSERT_EQ (timing.events.size(), 1u);
    EXPECT_EQ (timing.events[0].sample, 0);
    EXPECT_EQ (timing.events[0].ppq, 100.0);
    EXPECT_EQ (timing.dropped, 0);
}

TEST_F (Session, TheNativeFunctionAnswersTheTimingAsJson)
{
    host.ppq = 4.5;
    host.bpm = 93.0;
    record();
    run (2);

    // The context has an empty drag callback, which this function does not need. An event at ppq
    // 4.5 gets barPpq 4.0.
    const NativeFunctions::Context context { processor, {} };
    const auto json = juce::JSON::parse (NativeFunctions::find ("getTakeTiming") (context, {}));
    EXPECT_EQ (json["host"], juce::var (true));
    EXPECT_EQ ((double) json["sampleRate"], rate);
    EXPECT_EQ ((int) json["length"], 2 * block);
    EXPECT_EQ ((int) json["dropped"], 0);
    ASSERT_EQ (json["events"].size(), 1);

    const auto event = json["events"][0];
    EXPECT_EQ ((int) event["sample"], 0);
    EXPECT_EQ (event["playing"], juce::var (false));
    EXPECT_EQ ((double) event["ppq"], 4.5);
    EXPECT_EQ ((double) event["barPpq"], 4.0);
    EXPECT_EQ ((double) event["bpm"], 93.0);
    EXPECT_EQ ((int) event["numerator"], 4);
    EXPECT_EQ ((int) event["denominator"], 4);

    // A value the host does not give is null.
    TakeTiming partial;
    // A default event leaves bpm unset, and toJson writes an unset value as null, which parses as
    // void.
    partial.events.push_back ({});
    EXPECT_TRUE (juce::JSON::parse (partial.toJson())["events"][0]["bpm"].isVoid());
}
