// The audio thread's processBlock against the message thread's start, stop,
// clear, export and prepareToPlay (at the take's rate and at another), at
// random. Run under ThreadSanitizer by the README's test command; here it
// checks the recorder's invariants after every step and that every take (and
// every export) holds consecutive fed frames; and that the meter reads 0 after
// every stop, whichever block was in flight.
#include "ExportDecoding.h"
#include "Main.h"
#include "NativeFunctions.h"
#include "RecordingExport.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace
{
/** Each fed frame carries its number modulo 2^28: channel 0 the low 14 bits,
    channel 1 the next 14, in steps of four 16-bit quanta, so both are exact in float. */
float low (juce::int64 frame) { return (float) (frame & 0x3fff) * (4.0f / 32768.0f) - 1.0f; }
float high (juce::int64 frame) { return (float) ((frame >> 14) & 0x3fff) * (4.0f / 32768.0f) - 1.0f; }

juce::int64 frameNumberOf (float lowValue, float highValue)
{
    const auto l = (juce::int64) std::lround ((lowValue + 1.0f) * 8192.0f);
    const auto h = (juce::int64) std::lround ((highValue + 1.0f) * 8192.0f);
    return (h << 14) | l;
}

struct Stress
{
    static constexpr double rate = 100.0; // a whole take is 93,000 frames: many fill up and auto-stop

    WebViewPluginAudioProcessorWrapper processor;
    // The audio device's player serialises prepareToPlay with the audio callback, as JUCE's does.
    std::mutex player;
    std::atomic<bool> stop { false };

    Stress() { processor.prepareToPlay (rate, 256); }

    void audioThread()
    {
        std::minstd_rand random (7);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        juce::int64 frame = 0;

        while (! stop.load())
        {
            const auto frames = 1 + (int) (random() % 256);
            block.setSize (2, frames, false, false, true);
            for (int i = 0; i < frames; ++i)
            {
                block.setSample (0, i, low (frame + i));
                block.setSample (1, i, high (frame + i));
            }

            {
                const std::lock_guard<std::mutex> lock (player);
                processor.processBlock (block, midi);
            }

            frame += frames;
            if (random() % 8 == 0)
                std::this_thread::yield();
        }
    }

    /** Invariants, and the take as a run of consecutive fed frames; under the lock. */
    void checkTake()
    {
        const juce::ScopedLock lock (processor.recordingLock);
        const auto& take = processor.recordingBuffer;
        const auto position = processor.writePosition.load();

        ASSERT_EQ (take.getNumSamples(), processor.maxRecordingSamples);
        ASSERT_EQ (take.getNumChannels(), 2);
        ASSERT_GE (position, 0);
        ASSERT_LE (position, processor.maxRecordingSamples);
        ASSERT_EQ (processor.maxRecordingSamples, (int) (processor.currentSampleRate.load() * 930.0));

        if (! processor.recordingActive.load())
        {
            ASSERT_EQ (processor.recordingLevel.load(), 0.0f) << "the meter sticks after a stop";
        }

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (juce::FloatVectorOperations::findMinAndMax (take.getReadPointer (c) + position,
                                                                   take.getNumSamples() - position),
                       juce::Range<float>())
                << "samples at or above the write position must be zero";

        if (position > 0)
        {
            const auto first = frameNumberOf (take.getSample (0, 0), take.getSample (1, 0));
            for (int i = 0; i < position; ++i)
                ASSERT_EQ (frameNumberOf (take.getSample (0, i), take.getSample (1, i)), (first + i) & 0xfffffff)
                    << "gap or repeat at " << i;
        }
    }

    /** The export holds the take's first frames, mixed to mono in 16 bits. */
    void checkExport()
    {
        const auto text = exportRecordingAsJson (processor);
        if (text.isEmpty())
            return; // nothing recorded, or the take was reset during the export

        double sampleRate = 0.0;
        int bits = 0;
        const auto decoded = decode (text, sampleRate, bits);
        ASSERT_EQ (sampleRate, processor.currentSampleRate.load()) << "the take's own rate";

        // Only the message thread (this one) resets the take, and the audio
        // thread only appends, so the exported frames are still in the take.
        const juce::ScopedLock lock (processor.recordingLock);
        ASSERT_LE (decoded.getNumSamples(), processor.writePosition.load());
        for (int i = 0; i < decoded.getNumSamples(); ++i)
        {
            const auto mono = (processor.recordingBuffer.getSample (0, i) + processor.recordingBuffer.getSample (1, i)) / 2.0f;
            ASSERT_NEAR (decoded.getSample (0, i), mono, 1.5f / 32768.0f) << "frame " << i;
        }
    }
};
} // namespace

TEST (RecorderStress, MessageThreadAgainstTheAudioThread)
{
    Stress stress;
    std::thread audio ([&] { stress.audioThread(); });
    std::minstd_rand random (11);
    const NativeFunctions::Context context { stress.processor, {} };
    auto call = [&] (const char* name) { return NativeFunctions::find (name) (context, {}); };

    int exports = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);

    for (int step = 0; std::chrono::steady_clock::now() < deadline && ! testing::Test::HasFatalFailure(); ++step)
    {
        switch (random() % 10)
        {
            case 0: case 1: case 2: EXPECT_EQ (call ("startRecording"), "recording_started"); break;
            case 3: EXPECT_EQ (call ("stopRecording"), "recording_stopped"); break;
            case 4: case 5: EXPECT_EQ (call ("clearRecording"), "recording_cleared"); break;
            case 6: case 7: stress.checkExport(); ++exports; break;
            case 8:
            {
                // Mostly a restart at the same rate; now and then another rate, which stops the recording.
                const std::lock_guard<std::mutex> lock (stress.player);
                stress.processor.prepareToPlay (random() % 4 == 0 ? 2.0 * Stress::rate : Stress::rate, 256);
                break;
            }
            default: std::this_thread::sleep_for (std::chrono::milliseconds (random() % 5)); break;
        }

        stress.checkTake();
    }

    stress.stop = true;
    audio.join();
    EXPECT_GT (exports, 10);
}

TEST (RecorderStress, TheMeterReadsZeroAfterEveryStop)
{
    // Long blocks, so that a stop often lands while one is metered; a take of
    // 93,000 frames fills in 23 of them. Stops by the page and by the
    // capacity, each racing the blocks in flight on the audio thread.
    constexpr int frames = 4096;
    WebViewPluginAudioProcessorWrapper processor;
    processor.prepareToPlay (100.0, frames);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, frames);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.5f, frames);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), -0.5f, frames);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            processor.processBlock (block, midi);
            ++blocks;
        }
    });

    const NativeFunctions::Context context { processor, {} };
    auto call = [&] (const char* name) { return NativeFunctions::find (name) (context, {}); };
    auto waitForBlocks = [&] (int count)
    {
        for (const auto target = blocks.load() + count; blocks.load() < target;)
            std::this_thread::yield();
    };
    std::minstd_rand random (5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    for (int round = 0; std::chrono::steady_clock::now() < deadline && ! testing::Test::HasFailure(); ++round)
    {
        ASSERT_EQ (call ("startRecording"), "recording_started");
        const auto byPage = round % 2 == 0;

        if (byPage)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 300));
            ASSERT_EQ (call ("stopRecording"), "recording_stopped");
        }
        else
        {
            while (call ("isRecording") == "true")
                std::this_thread::yield();
        }

        EXPECT_EQ (call ("getRecordingLevel"), "0.000") << (byPage ? "page stop" : "capacity stop") << ", round " << round;
        waitForBlocks (3);
        EXPECT_EQ (call ("getRecordingLevel"), "0.000") << (byPage ? "page stop" : "capacity stop") << ", round " << round
                                                        << ", blocks later";
    }

    stop = true;
    audio.join();
}
