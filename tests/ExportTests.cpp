/*
 * Tests exportRecordingAsJson and exportRecordingPartAsJson on a processor fed through
 * processBlock. The cases cover the empty take, a byte-for-byte match with a straightforward
 * reference encoder, stereo mixing and clipping, stable output while device restarts run on
 * another thread, and splitting a take into consecutive parts. Take wraps a processor prepared at
 * a chosen rate with recording on, and decode turns export texts back into samples for comparison.
 * exportFirstFrame's accepted arguments are checked on their own.
 */
#include "Main.h"
#include "RecordingExport.h"
#include "ExportDecoding.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
/** The export done the plain way: the whole take copied at once, mixed in one
    buffer and written in one call. The streaming export must match it byte for byte. */
juce::String referenceExport (WebViewPluginAudioProcessor& p)
{
    // writePosition is the number of frames recorded so far; with no frames or no channels the
    // expected text is empty.
    const auto frames = p.writePosition.load();
    const auto channels = p.recordingBuffer.getNumChannels();
    if (frames <= 0 || channels <= 0)
        return {};

    std::vector<float> interleaved;
    interleaved.reserve ((size_t) frames * (size_t) channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved.push_back (p.recordingBuffer.getSample (c, i));

    juce::AudioBuffer<float> mono (1, frames);
    for (int i = 0; i < frames; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[(size_t) (i * channels + c)];
        // Averages the channels, and a single channel is kept as it is. For example, 0.25 and 0.0
        // give 0.125.
        mono.setSample (0, i, channels == 1 ? sum : sum / (float) channels);
    }

    juce::MemoryBlock block;
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (new juce::MemoryOutputStream (block, false), p.currentSampleRate.load(), 1, 16, {}, 5));
        writer->writeFromAudioSampleBuffer (mono, 0, frames);
    }
    // The exact layout the export has to produce: data first, then mimeType.
    return "{\"data\":\"" + juce::Base64::toBase64 (block.getData(), block.getSize()) + "\",\"mimeType\":\"audio/flac\"}";
}

struct Take
{
    Take (double rate, int channels)
    {
        // The mono layout has to be set before prepareToPlay; otherwise the processor's own layout
        // is kept, which these tests use as two channels.
        if (channels == 1)
            processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono());
        processor.prepareToPlay (rate, 512);
        // Recording is switched on, so every processBlock call adds to the take.
        processor.recordingActive = true;
    }

    void feed (const juce::AudioBuffer<float>& block)
    {
        // processBlock gets a copy, so the caller's input stays unchanged and can be fed again.
        auto copy = block;
        juce::MidiBuffer midi;
        processor.processBlock (copy, midi);
    }

    WebViewPluginAudioProcessorWrapper processor;
};
} // namespace

TEST (Export, NothingRecordedGivesTheEmptyText)
{
    Take take (48000.0, 2);
    EXPECT_EQ (exportRecordingAsJson (take.processor), "");
}

TEST (Export, MatchesThePlainAlgorithmByteForByte)
{
    juce::Random random (42);

    for (const auto channels : { 1, 2 })
    {
        Take take (44100.0, channels);
        // Several lock stretches, an odd length, and samples beyond full scale.
        for (int block = 0; block < 7; ++block)
        {
            // Seven blocks of 1777 frames make 12439 frames. Channel 0 spans about ±1.2 and
            // channel 1 about ±0.6, so some samples are beyond full scale.
            juce::AudioBuffer<float> input (channels, 1777);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    input.setSample (c, i, (random.nextFloat() * 2.4f - 1.2f) * (c == 0 ? 1.0f : 0.5f));
            take.feed (input);
        }

        const auto exported = exportRecordingAsJson (take.processor);
        EXPECT_TRUE (exported.startsWith ("{\"data\":\"") && exported.endsWith ("\",\"mimeType\":\"audio/flac\"}"));
        EXPECT_EQ (exported, referenceExport (take.processor)) << channels << " channel(s)";
        // A second export gives the same text, so exporting leaves the take as it was.
        EXPECT_EQ (exported, exportRecordingAsJson (take.processor)) << "the take is left as it was";
    }
}

TEST (Export, StereoIsMixedToTheMeanAndClipped)
{
    Take take (48000.0, 2);
    juce::AudioBuffer<float> input (2, 6);
    const float left[] { 0.5f, -0.5f, 0.25f, 1.5f, -2.0f, 0.0f };
    const float right[] { 0.5f, 0.5f, 0.0f, 1.5f, -2.0f, 0.0f };
    input.copyFrom (0, 0, left, 6);
    input.copyFrom (1, 0, right, 6);
    take.feed (input);

    double rate = 0;
    int bits = 0;
    const auto decoded = decode (exportRecordingAsJson (take.processor), rate, bits);
    ASSERT_EQ (decoded.getNumChannels(), 1);
    ASSERT_EQ (decoded.getNumSamples(), 6);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (bits, 16);

    // Means of the two channels, clipped to ±1: 1.5 stays 1.5 and becomes 1.0, and -2.0 becomes
    // -1.0. The tolerance is one 16-bit step.
    const float expected[] { 0.5f, 0.0f, 0.125f, 1.0f, -1.0f, 0.0f };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (decoded.getSample (0, i), expected[i], 1.0f / 32768.0f) << i;
}

TEST (Export, DeviceRestartsDuringTheExportLeaveItWhole)
{
    Take take (8000.0, 2);
    juce::AudioBuffer<float> input (2, 8000);
    juce::Random random (9);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);
    // Twenty blocks of 8000 frames make a 20 s take at 8 kHz.
    for (int i = 0; i < 20; ++i)
        take.feed (input);

    const auto whole = exportRecordingAsJson (take.processor);
    ASSERT_FALSE (whole.isEmpty());

    // Device restarts at the take's rate and at another while the export
    // runs: the take is kept either way, so every export is the whole take.
    std::atomic<bool> done { false };
    // prepareToPlay runs over and over, switching between 8 and 16 kHz, until every export below
    // has finished.
    std::thread restarter ([&]
    {
        for (int i = 0; ! done.load(); ++i)
            take.processor.prepareToPlay (i % 2 == 0 ? 8000.0 : 16000.0, 512);
    });

    for (int attempt = 0; attempt < 20; ++attempt)
        EXPECT_EQ (exportRecordingAsJson (take.processor), whole) << attempt;

    done = true;
    restarter.join();
}

TEST (ExportParts, FollowOneAnotherIntoTheWholeTake)
{
    // 70 s at 8 kHz: parts of at most 30 s, the last one short.
    Take take (8000.0, 2);
    juce::Random random (5);
    // Eighty blocks of 7001 frames make 560080 frames, or 70.01 s.
    juce::AudioBuffer<float> input (2, 7001);
    for (int block = 0; block < 80; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);
        take.feed (input);
    }

    double rate = 0;
    int bits = 0;
    const auto whole = decode (exportRecordingAsJson (take.processor), rate, bits);
    const auto frames = take.processor.writePosition.load();
    ASSERT_EQ (whole.getNumSamples(), frames);

    juce::int64 next = 0;
    std::vector<int> lengths;
    // Each part starts at next, which moves on by the part's length; an empty text ends the loop.
    for (auto text = exportRecordingPartAsJson (take.processor, next); text.isNotEmpty();
         text = exportRecordingPartAsJson (take.processor, next))
    {
        ASSERT_TRUE (text.startsWith ("{\"data\":\"") && text.endsWith ("\",\"mimeType\":\"audio/flac\"}"));
        const auto part = decode (text, rate, bits);
        EXPECT_EQ (rate, 8000.0);
        EXPECT_EQ (bits, 16);
        ASSERT_EQ (part.getNumChannels(), 1);
        for (int i = 0; i < part.getNumSamples(); ++i)
            ASSERT_EQ (part.getSample (0, i), whole.getSample (0, (int) next + i)) << next + i;
        lengths.push_back (part.getNumSamples());
        next += part.getNumSamples();
    }

    EXPECT_EQ (next, frames);
    // Parts are at most 240000 frames (30 s at 8 kHz), so the last one holds the remaining 80080.
    EXPECT_EQ (lengths, (std::vector<int> { 240000, 240000, frames - 480000 }));

    // From a frame inside the take, and from its end or beyond: what is there, or nothing.
    EXPECT_EQ (decode (exportRecordingPartAsJson (take.processor, frames - 3), rate, bits).getNumSamples(), 3);
    EXPECT_EQ (exportRecordingPartAsJson (take.processor, frames), "");
    // A start far beyond the end also gives the empty text.
    EXPECT_EQ (exportRecordingPartAsJson (take.processor, (juce::int64) 1 << 53), "");
}

TEST (ExportParts, FirstFrameIsAWholeNumberTheTakeCanHave)
{
    const auto none = std::optional<juce::int64>();
    // Integers and whole doubles from 0 up to 2^53 are accepted (-0.0 as 0). One more than 2^53,
    // negatives, fractions, NaN, infinity, text, booleans, void and arrays give no frame.
    const std::pair<juce::var, std::optional<juce::int64>> cases[] {
        { 0, 0 },
        { 12345, 12345 },
        { (juce::int64) 1 << 53, (juce::int64) 1 << 53 },
        { ((juce::int64) 1 << 53) + 1, none },
        { std::numeric_limits<juce::int64>::max(), none },
        { -1, none },
        { 48000.0, 48000 },
        { -0.0, 0 },
        { 0.5, none },
        { -48000.0, none },
        { 1e300, none },
        { std::numeric_limits<double>::quiet_NaN(), none },
        { std::numeric_limits<double>::infinity(), none },
        { "48000", none },
        { true, none },
        { juce::var(), none },
        { juce::var (juce::Array<juce::var> { 1 }), none },
    };

    for (const auto& [argument, expected] : cases)
        EXPECT_EQ (exportFirstFrame (argument), expected) << argument.toString();
}
