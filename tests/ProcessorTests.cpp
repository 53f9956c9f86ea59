/*
 * Exercises the recorder through processBlock, prepareToPlay, releaseResources, emptyTake and the
 * named native functions, then checks writePosition, recordingLevel, recordingActive,
 * takeGeneration and recordingBuffer directly. A Recorder helper prepares a processor at a tiny
 * rate, 10 Hz by default, so a full take of rate × 930 samples is only 9300 samples. Ramp helpers
 * write a unique value per frame, so the take and its decoded export can be checked frame by frame
 * across device restarts, offline renders and two instances. A separate test compares
 * peakMagnitude with a plain loop.
 */
#include "ExportDecoding.h"
#include "Main.h"
#include "NativeFunctions.h"
#include "PeakMagnitude.h"
#include "RecordingExport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
using Buffer = juce::AudioBuffer<float>;

/** Accepts any input layout, so that layouts the product refuses (a disabled
    input, many channels) can still be set up to test how the recorder copes. */
struct AnyLayoutProcessor : WebViewPluginAudioProcessorWrapper
{
    // Accepting every layout lets setChannelLayoutOfBus set up the mono, disabled and 64-channel
    // inputs that the product's own rule in BusRule refuses.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

/** A processor prepared at a small rate so that a whole take is a few thousand samples. */
struct Recorder
{
    // The layout is set before prepareToPlay because prepare sizes the take from the input channel
    // count. Zero disables the input bus, one makes it mono, and any other value keeps the default
    // stereo bus.
    explicit Recorder (double sampleRate = 10.0, int inputChannels = 2)
    {
        if (inputChannels == 1)
            processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono());
        if (inputChannels == 0)
            processor.getBus (true, 0)->enable (false);
        // At the default 10 Hz the take holds 10 × 930 = 9300 samples. The 512 is only the
        // announced block size: later tests feed blocks of 9000 samples.
        processor.prepareToPlay (sampleRate, 512);
    }

    // emptyTake(true) rewinds the take and switches recording on in one step, as
    // EmptyTakeZeroesEveryRecordedSample checks.
    void start() { processor.emptyTake (true); }

    void feed (Buffer& block)
    {
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    // Every channel gets the same value, so one block has a peak of |value| and moves the level
    // from 0 to 0.3 × |value|.
    void feed (int channels, int samples, float value)
    {
        Buffer block (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), value, samples);
        feed (block);
    }

    AnyLayoutProcessor processor;
};
} // namespace

TEST (Processor, IdentityAndBuses)
{
    WebViewPluginAudioProcessorWrapper processor;
    EXPECT_EQ (processor.getName(), "Quorvel Transcription Plugin");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    // 41013000 is 44100 × 930, the capacity before any prepare. The buffer itself has no channels
    // until prepareToPlay sizes it.
    EXPECT_EQ (processor.maxRecordingSamples, 41013000);
    EXPECT_EQ (processor.recordingBuffer.getNumChannels(), 0);

    // Nothing recorded and no page text: a state that restores nothing.
    juce::MemoryBlock state;
    // An untouched processor serialises a state that reads back as restored, with no page text and
    // Take::none.
    processor.getStateInformation (state);
    const auto read = PluginState::read (state.getData(), state.getSize());
    EXPECT_EQ (read.status, PluginState::Status::restored);
    EXPECT_FALSE (read.contents.hasPage);
    EXPECT_EQ (read.contents.take, PluginState::Take::none);
}

TEST (Processor, BusRule)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* name; juce::Array<Set> inputs; juce::Array<Set> outputs; bool supported; };
    // Only an enabled input of one or two channels is accepted, and output buses make no
    // difference. A disabled input, a missing input bus or a 5.1 input is refused.
    const Case cases[] {
        { "mono", { Set::mono() }, {}, true },
        { "stereo", { Set::stereo() }, {}, true },
        { "stereo with an output", { Set::stereo() }, { Set::stereo() }, true },
        { "disabled input", { Set::disabled() }, {}, false },
        { "no input bus", {}, { Set::stereo() }, false },
        { "5.1", { Set::create5point1() }, {}, false },
    };

    WebViewPluginAudioProcessorWrapper processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported) << c.name;
    }
}

TEST (Processor, PrepareSizesTheTake)
{
    struct Case { double rate; int channels; int expectedSamples; int expectedChannels; };
    // Capacity is rate × 930 truncated to int: 48000 × 930 = 44,640,000 and 10.5 × 930 = 9765.
    const Case cases[] {
        { 44100.0, 2, 41013000, 2 },
        { 48000.0, 1, 44640000, 1 },
        { 10.5, 0, 9765, 1 }, // a disabled input still gets one silent channel
    };

    for (const auto& c : cases)
    {
        Recorder recorder (c.rate, c.channels);
        auto& p = recorder.processor;
        EXPECT_EQ (p.maxRecordingSamples, c.expectedSamples) << c.rate;
        EXPECT_EQ (p.recordingBuffer.getNumSamples(), c.expectedSamples) << c.rate;
        EXPECT_EQ (p.recordingBuffer.getNumChannels(), c.expectedChannels) << c.rate;
        EXPECT_EQ (p.currentSampleRate.load(), c.rate);
        EXPECT_FALSE (p.hasAllocationFailed());
    }
}

TEST (Processor, IdleBlocksChangeNothing)
{
    Recorder recorder;
    // Without a start, processBlock neither advances writePosition nor meters, even for a loud
    // block.
    recorder.feed (2, 64, 0.9f);
    EXPECT_EQ (recorder.processor.writePosition.load(), 0);
    EXPECT_EQ (recorder.processor.recordingLevel.load(), 0.0f);
    EXPECT_FALSE (recorder.processor.recordingActive.load());
}

TEST (Processor, RecordsBlocksAtTheWritePosition)
{
    Recorder recorder;
    recorder.start();

    // Two three-frame blocks land at frames 0–2 and 3–5. Frame 3 is the first sample of the second
    // block (0.1), and channel 1 at frame 5 is its last (−0.3).
    Buffer block (2, 3);
    for (int i = 0; i < 3; ++i)
    {
        block.setSample (0, i, 0.1f * (float) (i + 1));
        block.setSample (1, i, -0.1f * (float) (i + 1));
    }
    recorder.feed (block);
    recorder.feed (block);

    const auto& take = recorder.processor.recordingBuffer;
    EXPECT_EQ (recorder.processor.writePosition.load(), 6);
    EXPECT_FLOAT_EQ (take.getSample (0, 3), 0.1f);
    EXPECT_FLOAT_EQ (take.getSample (1, 5), -0.3f);
    EXPECT_EQ (take.getSample (0, 6), 0.0f);
    EXPECT_EQ (block.getSample (0, 2), 0.3f) << "the input block is left unchanged";
}

TEST (Processor, BlockThatFillsTheTakeThenAutoStop)
{
    Recorder recorder; // capacity 9300 samples
    auto& p = recorder.processor;
    recorder.start();

    // 9000 + 300 fills the 9300-sample take exactly. Reaching capacity does not stop the
    // recording; only a block with at least one frame past it does.
    recorder.feed (2, 9000, 0.0f);
    recorder.feed (2, 300, 0.5f); // ends exactly at the capacity
    EXPECT_EQ (p.writePosition.load(), 9300);
    EXPECT_TRUE (p.recordingActive.load());
    EXPECT_FLOAT_EQ (p.recordingBuffer.getSample (0, 9299), 0.5f);

    recorder.feed (2, 0, 1.0f); // an empty block never stops it
    EXPECT_TRUE (p.recordingActive.load());

    // The level must be above zero here, so the zero checked after the stop proves the stop reset
    // it, not that it never rose.
    ASSERT_GT (p.recordingLevel.load(), 0.0f);
    // This one extra frame finds no room. Recording switches off, nothing is written and the meter
    // is reset to 0.
    recorder.feed (2, 1, 1.0f);
    EXPECT_FALSE (p.recordingActive.load());
    EXPECT_EQ (p.writePosition.load(), 9300) << "the position is kept";
    EXPECT_EQ (p.recordingLevel.load(), 0.0f) << "the meter falls to 0 at the capacity stop";
}

TEST (Processor, LevelSeriesUnderFullScaleInput)
{
    Recorder recorder;
    recorder.start();

    float expected = 0.0f;
    const float series[] { 0.3f, 0.51f, 0.657f, 0.7599f };
    for (const auto value : series)
    {
        recorder.feed (2, 16, -1.0f);
        // The meter is a one-pole smoother, new = 0.7 × old + 0.3 × block peak. A peak of 1 gives
        // 0.3, 0.51, 0.657, 0.7599. The same float expression must match the stored level bit for
        // bit.
        expected = 0.7f * expected + 1.0f * 0.3f;
        EXPECT_EQ (recorder.processor.recordingLevel.load(), expected) << "single precision";
        EXPECT_NEAR (recorder.processor.recordingLevel.load(), value, 1.0e-4f);
    }
}

TEST (Processor, PeakIgnoresNaNAndCountsUnrecordedChannels)
{
    struct Case { const char* name; int blockChannels; int nanChannel; float extraValue; float expectedLevel; };
    // Each block has four frames and a peak of 0.5, giving 0.3 × 0.5 = 0.15 in the first case. In
    // the second, a third channel at 0.8 gives 0.24, even though the take keeps only two channels.
    const Case cases[] {
        { "a NaN does not raise the peak", 2, 0, 0.5f, 0.15f },
        { "a third channel counts for the peak", 3, -1, 0.8f, 0.24f },
    };

    for (const auto& c : cases)
    {
        Recorder recorder;
        recorder.start();
        Buffer block (c.blockChannels, 4);
        block.clear();
        block.setSample (c.blockChannels - 1, 2, c.extraValue);
        if (c.nanChannel >= 0)
            block.setSample (c.nanChannel, 1, std::numeric_limits<float>::quiet_NaN());
        recorder.feed (block);
        EXPECT_FLOAT_EQ (recorder.processor.recordingLevel.load(), c.expectedLevel) << c.name;
        EXPECT_EQ (recorder.processor.recordingBuffer.getNumChannels(), 2) << c.name;
    }
}

TEST (Processor, FewerBlockChannelsLeaveTakeChannelsSilent)
{
    Recorder recorder;
    recorder.start();
    // A one-channel block writes only channel 0 of the take. Channel 1 still advances with
    // writePosition but stays zero.
    recorder.feed (1, 8, 0.25f);

    const auto& take = recorder.processor.recordingBuffer;
    EXPECT_EQ (recorder.processor.writePosition.load(), 8);
    EXPECT_FLOAT_EQ (take.getSample (0, 7), 0.25f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (take.getSample (1, i), 0.0f);
}

TEST (Processor, SilentBlockRecordsZeros)
{
    Recorder recorder;
    recorder.start();
    recorder.feed (2, 4, 0.5f);

    Buffer silent (2, 4);
    // Filling before clear() makes the block's silence come from the clear. The recorder must
    // still write four zero frames, not skip them, so the position reaches 8.
    juce::FloatVectorOperations::fill (silent.getWritePointer (0), 0.9f, 4);
    silent.clear(); // flags the block as silent
    recorder.feed (silent);

    EXPECT_EQ (recorder.processor.writePosition.load(), 8);
    EXPECT_FLOAT_EQ (recorder.processor.recordingBuffer.getSample (0, 3), 0.5f);
    EXPECT_EQ (recorder.processor.recordingBuffer.getSample (0, 4), 0.0f);
}

TEST (Processor, ReleaseResourcesKeepsTheTake)
{
    Recorder recorder;
    recorder.start();
    recorder.feed (2, 10, 0.5f);
    // releaseResources keeps the take, so the position and the samples survive a device stop.
    recorder.processor.releaseResources();
    EXPECT_EQ (recorder.processor.writePosition.load(), 10);
    EXPECT_FLOAT_EQ (recorder.processor.recordingBuffer.getSample (1, 9), 0.5f);
}

TEST (Processor, AllocationFailureLeavesAnEmptyConsistentTake)
{
    // 64 channels × 2e6 Hz × 930 s × 4 bytes is about 476 GB. The larger rates give sample counts
    // far beyond int range. Each rate must make prepare report failure without throwing.
    const double impossibleRates[] { 2.0e6, 1.0e12, std::numeric_limits<double>::infinity() };

    for (const auto rate : impossibleRates)
    {
        AnyLayoutProcessor processor;
        // 64 channels at 2 MHz is ~476 GB, far beyond any machine here.
        ASSERT_TRUE (processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::discreteChannels (64)));
        // Recording is switched on before prepare, to check that a failed allocation also switches
        // it off.
        processor.recordingActive = true;

        ASSERT_NO_THROW (processor.prepareToPlay (rate, 512)) << rate;
        EXPECT_TRUE (processor.hasAllocationFailed()) << rate;
        EXPECT_FALSE (processor.recordingActive.load());
        EXPECT_EQ (processor.maxRecordingSamples, 0);
        EXPECT_EQ (processor.writePosition.load(), 0);
        EXPECT_EQ (processor.recordingBuffer.getNumSamples(), 0);

        // A block that still arrives stops the recording and writes nothing.
        processor.recordingActive = true;
        Buffer block (2, 16);
        block.clear();
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        EXPECT_FALSE (processor.recordingActive.load());
        EXPECT_EQ (processor.writePosition.load(), 0);

        // A later device start at a sane rate recovers.
        processor.prepareToPlay (100.0, 512);
        EXPECT_FALSE (processor.hasAllocationFailed());
        EXPECT_EQ (processor.maxRecordingSamples, 93000);
    }
}

TEST (Processor, EmptyTakeZeroesEveryRecordedSample)
{
    // 1000 Hz: a whole take is 930,000 samples, many clearing steps.
    for (const int length : { 0, 1, 65535, 65536, 65537, 200001, 930000 })
    {
        Recorder recorder (1000.0);
        auto& processor = recorder.processor;
        recorder.start();
        for (int done = 0; done < length;)
        {
            const auto n = juce::jmin (4096, length - done);
            recorder.feed (2, n, 0.75f);
            done += n;
        }
        ASSERT_EQ (processor.writePosition.load(), length);
        // The generation is read before emptying. Even an empty take (length 0), where no sample
        // changes, must get a new generation.
        const auto generation = processor.takeGeneration.load();

        // emptyTake(false) rewinds and zeroes the take but leaves recordingActive as it was.
        processor.emptyTake (false);

        EXPECT_EQ (processor.writePosition.load(), 0) << length;
        EXPECT_NE (processor.takeGeneration.load(), generation) << length;
        EXPECT_TRUE (processor.recordingActive.load()) << "recording state unchanged";
        for (int c = 0; c < 2; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (processor.recordingBuffer.getReadPointer (c),
                                                                           processor.recordingBuffer.getNumSamples());
            // The whole buffer is checked, not only the first length samples. A min and max of 0
            // means every sample is zero.
            EXPECT_EQ (range, juce::Range<float>()) << length << " samples, channel " << c;
        }

        processor.recordingActive = false;
        processor.emptyTake (true);
        EXPECT_TRUE (processor.recordingActive.load()) << "a start switches recording on in the same step";
    }
}

TEST (Processor, PeakMagnitudeMatchesThePlainLoop)
{
    // Every length around the four-sample steps, a NaN or an infinity in every place.
    juce::Random random (3);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    // Lengths 0 to 13 cover several whole four-sample steps plus each remainder. A special index
    // of −1 means no special value is placed.
    for (int n = 0; n <= 13; ++n)
        for (int special = -1; special < n; ++special)
            for (const auto value : { nan, -infinity, -2.5f })
            {
                std::vector<float> samples ((size_t) n);
                for (auto& s : samples)
                    s = random.nextFloat() * 2.0f - 1.0f;
                if (special >= 0)
                    samples[(size_t) special] = value;

                // The reference starts from the 0.25 floor passed to peakMagnitude and rises only
                // on a larger magnitude. A comparison with NaN is false, so NaN never raises the
                // peak, while −infinity raises it to +infinity.
                float expected = 0.25f;
                for (const auto s : samples)
                    if (std::abs (s) > expected)
                        expected = std::abs (s);

                EXPECT_EQ (peakMagnitude (samples.data(), n, 0.25f), expected) << n << " samples, special at " << special;
            }
}

namespace
{
/** Frame i of a ramp: unique, and exact in float and in 16 bits (four quanta a frame), up to 12288 frames. */
float ramp (int frame) { return (float) frame * (4.0f / 32768.0f) - 0.75f; }

// Sends frames from to to−1 of the ramp on every channel, in blocks of at most 512. Successive
// calls therefore continue the ramp where the last one stopped. Each ramp value is a whole number
// of 16-bit steps, exact in float.
void feedRamp (Recorder& recorder, int channels, int from, int to)
{
    for (int start = from; start < to; start += 512)
    {
        const auto n = juce::jmin (512, to - start);
        Buffer block (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, ramp (start + i));
        recorder.feed (block);
    }
}

juce::String call (WebViewPluginAudioProcessor& processor, const char* name)
{
    // Looks up a native function by name, calls it with this processor and empty arguments, and
    // returns its string reply, such as "recording_started" or "300.00".
    return NativeFunctions::find (name) ({ processor, {} }, {});
}

/** Every channel of the take holds the ramp's first writePosition frames in order, and zeros above. */
void expectRampTake (const WebViewPluginAudioProcessor& p, const std::string& name)
{
    const auto& take = p.recordingBuffer;
    const auto frames = p.writePosition.load();

    // The return inside the loop ends the whole check at the first wrong frame, so a shifted take
    // reports one failure instead of thousands.
    for (int c = 0; c < take.getNumChannels(); ++c)
    {
        for (int i = 0; i < frames; ++i)
            if (! juce::exactlyEqual (take.getSample (c, i), ramp (i)))
                return (void) (ADD_FAILURE() << name << ": channel " << c << " frame " << i << " holds " << take.getSample (c, i));

        // Every sample past writePosition must be zero, up to the buffer's full length.
        EXPECT_EQ (juce::FloatVectorOperations::findMinAndMax (take.getReadPointer (c) + frames, take.getNumSamples() - frames),
                   juce::Range<float>()) << name;
    }
}

/** The export decodes to the ramp's first frames at the given rate. */
void expectRampExport (WebViewPluginAudioProcessor& p, double expectedRate, int expectedFrames, const std::string& name)
{
    double rate = 0.0;
    int bits = 0;
    // decode fills in the rate and bit depth from the JSON export. Channel 0 is compared with a
    // tolerance of 1.5 sixteen-bit steps, which the exact ramp values meet.
    const auto decoded = decode (exportRecordingAsJson (p), rate, bits);
    EXPECT_EQ (rate, expectedRate) << name;
    ASSERT_EQ (decoded.getNumSamples(), expectedFrames) << name;

    for (int i = 0; i < expectedFrames; ++i)
        if (std::abs (decoded.getSample (0, i) - ramp (i)) > 1.5f / 32768.0f)
            return (void) (ADD_FAILURE() << name << ": exported frame " << i << " is " << decoded.getSample (0, i));
}
} // namespace

TEST (DeviceRestart, DuringARecording)
{
    // A 10 Hz take (capacity 9300 frames) recording 3000 frames before the
    // device restarts, then 3000 more offered after it.
    struct Case { const char* name; double rate; int channels; bool goesOn; };
    // Each case records 3000 ramp frames at 10 Hz, restarts the device, then offers 3000 more
    // frames at the new format.
    const Case cases[] {
        { "same rate and channels: the recording goes on after the take", 10.0, 2, true },
        { "another rate: the take is kept at its own rate and the recording stops", 20.0, 2, false },
        { "another channel count: the take is kept and the recording stops", 10.0, 1, false },
    };

    for (const auto& c : cases)
    {
        Recorder recorder (10.0, 2);
        auto& p = recorder.processor;
        // The start goes through the native function, as a page would start it.
        ASSERT_EQ (call (p, "startRecording"), "recording_started");
        feedRamp (recorder, 2, 0, 3000);
        const auto generation = p.takeGeneration.load();

        p.releaseResources();
        if (c.channels == 1)
        {
            ASSERT_TRUE (p.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
        }
        // Preparing at the take's own rate and channel count keeps the recording going. Any other
        // format keeps the old take but stops recording.
        p.prepareToPlay (c.rate, 512);
        // An unchanged generation shows the take was kept, not replaced.
        EXPECT_EQ (p.takeGeneration.load(), generation) << c.name;

        feedRamp (recorder, c.channels, 3000, 6000);

        const auto frames = c.goesOn ? 6000 : 3000;
        EXPECT_EQ (p.writePosition.load(), frames) << c.name;
        EXPECT_EQ (call (p, "isRecording"), c.goesOn ? "true" : "false") << c.name;
        if (! c.goesOn)
        {
            // A stopped recording reports its meter to three decimals, here "0.000".
            EXPECT_EQ (call (p, "getRecordingLevel"), "0.000") << c.name;
        }

        // The take keeps its own format: 10 Hz, two channels.
        EXPECT_EQ (p.currentSampleRate.load(), 10.0) << c.name;
        EXPECT_EQ (p.maxRecordingSamples, 9300) << c.name;
        EXPECT_EQ (p.recordingBuffer.getNumChannels(), 2) << c.name;
        EXPECT_EQ (p.recordingBuffer.getNumSamples(), 9300) << c.name;
        // Length is writePosition divided by the take's rate, to two decimals: 6000 / 10 = 600.00
        // and 3000 / 10 = 300.00.
        EXPECT_EQ (call (p, "getRecordingLength"), c.goesOn ? "600.00" : "300.00") << c.name;
        expectRampTake (p, c.name);
        expectRampExport (p, 10.0, frames, c.name);

        // The next start records at the device's format.
        p.stopRecording();
        ASSERT_EQ (call (p, "startRecording"), "recording_started") << c.name;
        EXPECT_EQ (p.currentSampleRate.load(), c.rate) << c.name;
        // The new start resizes to the device's format, for example 20 × 930 = 18600 samples, and
        // rewinds to 0.
        EXPECT_EQ (p.maxRecordingSamples, (int) (c.rate * 930.0)) << c.name;
        EXPECT_EQ (p.recordingBuffer.getNumSamples(), p.maxRecordingSamples) << c.name;
        EXPECT_EQ (p.recordingBuffer.getNumChannels(), c.channels) << c.name;
        EXPECT_EQ (p.writePosition.load(), 0) << c.name;
        feedRamp (recorder, c.channels, 0, 700);
        EXPECT_EQ (p.writePosition.load(), 700) << c.name;
        expectRampTake (p, c.name);
    }
}

TEST (DeviceRestart, TakeSurvivesARoundTripThroughAnotherRate)
{
    Recorder recorder (10.0, 2);
    auto& p = recorder.processor;
    recorder.start();
    feedRamp (recorder, 2, 0, 1000);

    // Leaving for 44100 Hz and coming back to 10 Hz keeps the 1000 frames. The blocks fed
    // afterwards write nothing, because the restart stopped the recording.
    p.prepareToPlay (44100.0, 512);
    p.prepareToPlay (10.0, 512); // back at the take's rate while stopped
    feedRamp (recorder, 2, 1000, 1100);

    EXPECT_FALSE (p.recordingActive.load()) << "a restart never starts a recording";
    EXPECT_EQ (p.writePosition.load(), 1000);
    expectRampTake (p, "round trip");

    // At the take's format a start rewinds the take, as always.
    recorder.start();
    EXPECT_EQ (p.writePosition.load(), 0);
    EXPECT_EQ (p.maxRecordingSamples, 9300);
    EXPECT_EQ (p.currentSampleRate.load(), 10.0);
}

TEST (DeviceRestart, AnEmptyTakeIsSizedForTheDeviceAtOnce)
{
    // Started but nothing recorded yet: nothing to keep, so the recording goes on at the new rate.
    Recorder recorder (10.0, 2);
    auto& p = recorder.processor;
    recorder.start();
    // A started take with no frames has nothing to keep. It is resized at once to 48000 × 930 =
    // 44,640,000 and keeps recording.
    p.prepareToPlay (48000.0, 512);

    EXPECT_TRUE (p.recordingActive.load());
    EXPECT_EQ (p.currentSampleRate.load(), 48000.0);
    EXPECT_EQ (p.maxRecordingSamples, 44640000);
    EXPECT_EQ (p.recordingBuffer.getNumSamples(), 44640000);
    recorder.feed (2, 10, 0.25f);
    EXPECT_EQ (p.writePosition.load(), 10);
}

TEST (DeviceRestart, AStartThatCannotHoldTheNewTakeKeepsTheOldOne)
{
    Recorder recorder (10.0, 2);
    auto& p = recorder.processor;
    recorder.start();
    feedRamp (recorder, 2, 0, 800);

    // At an infinite rate the new take cannot be allocated. The start is refused with
    // "error_recording_unavailable", and the 800-frame take stays readable and exportable at 10
    // Hz.
    p.prepareToPlay (std::numeric_limits<double>::infinity(), 512);
    EXPECT_EQ (call (p, "startRecording"), "error_recording_unavailable");
    EXPECT_EQ (call (p, "isRecording"), "false");
    EXPECT_EQ (p.writePosition.load(), 800);
    expectRampTake (p, "refused start");
    expectRampExport (p, 10.0, 800, "refused start");

    // Back at a rate that can be allocated, a start succeeds and rewinds the take.
    p.prepareToPlay (10.0, 512);
    EXPECT_EQ (call (p, "startRecording"), "recording_started");
    EXPECT_EQ (p.writePosition.load(), 0);
}

TEST (Meter, EveryStopLeavesZero)
{
    struct Case { const char* name; std::function<void (Recorder&)> stop; };
    // The three ways a recording ends: the native stop, a block past capacity (9300 frames on top
    // of 16), and a prepare at another rate.
    const Case cases[] {
        { "stopRecording", [] (Recorder& r) { EXPECT_EQ (call (r.processor, "stopRecording"), "recording_stopped"); } },
        { "the capacity", [] (Recorder& r) { r.feed (2, 9300, 0.5f); } },
        { "a restart at another rate", [] (Recorder& r) { r.processor.prepareToPlay (20.0, 512); } },
    };

    for (const auto& c : cases)
    {
        Recorder recorder;
        recorder.start();
        recorder.feed (2, 16, 0.5f);
        // One 16-frame block at 0.5 gives 0.3 × 0.5 = 0.15, reported as "0.150".
        ASSERT_EQ (call (recorder.processor, "getRecordingLevel"), "0.150") << c.name;

        c.stop (recorder);
        recorder.feed (2, 16, 0.5f); // a block after the stop meters nothing
        EXPECT_FALSE (recorder.processor.recordingActive.load()) << c.name;
        EXPECT_EQ (call (recorder.processor, "getRecordingLevel"), "0.000") << c.name;
    }
}

TEST (PluginInstances, EachRecordsItsOwnInputAndAnswersOnlyItsOwnPage)
{
    // Two instances in one host, each with its editor's native functions, as
    // on two tracks: one records a ramp, the other a constant, and each page
    // drives only its own instance.
    Recorder first, second;
    // Both pages share this caller string, so only the processor each set of functions is bound to
    // tells them apart.
    juce::String caller = "https://app.quorvel.example/client";
    auto functionsOf = [&] (WebViewPluginAudioProcessor& p)
    {
        // Builds the native functions bound to one processor and passes caller as both a callback
        // and a value.
        return NativeFunctions::addTo ({}, { p, {} }, [&] { return caller; }, caller).getNativeFunctions();
    };
    const auto firstPage = functionsOf (first.processor);
    const auto secondPage = functionsOf (second.processor);
    auto invoke = [] (const auto& page, const char* name)
    {
        juce::var result;
        // The functions reply through a callback, so the reply is captured into result and
        // returned as a string.
        page.at (juce::Identifier (name)) ({}, [&] (juce::var r) { result = r; });
        return result.toString();
    };

    ASSERT_EQ (invoke (firstPage, "startRecording"), "recording_started");
    EXPECT_EQ (invoke (secondPage, "isRecording"), "false");
    feedRamp (first, 2, 0, 1000);
    second.feed (2, 1000, 0.5f);
    // The second instance was never started, so feeding it writes nothing.
    EXPECT_EQ (second.processor.writePosition.load(), 0) << "a stopped instance records nothing";

    ASSERT_EQ (invoke (secondPage, "startRecording"), "recording_started");
    feedRamp (first, 2, 1000, 1500);
    second.feed (2, 300, 0.5f);
    ASSERT_EQ (invoke (firstPage, "stopRecording"), "recording_stopped");
    EXPECT_EQ (invoke (secondPage, "isRecording"), "true");

    // 1500 frames / 10 Hz = 150.00 for the first instance, and 300 / 10 = 30.00 for the second,
    // which started late.
    EXPECT_EQ (invoke (firstPage, "getRecordingLength"), "150.00");
    EXPECT_EQ (invoke (secondPage, "getRecordingLength"), "30.00");
    expectRampTake (first.processor, "first instance");
    expectRampExport (first.processor, 10.0, 1500, "first instance");
    EXPECT_EQ (second.processor.recordingBuffer.getSample (1, 299), 0.5f);
}

TEST (PluginInstances, AnOfflineRenderIsRecordedLikeRealTimeInput)
{
    // A host's bounce: the processor is switched to non-real-time and
    // prepared again at the session's format, then fed as fast as it goes.
    Recorder recorder;
    auto& p = recorder.processor;
    recorder.start();
    feedRamp (recorder, 2, 0, 1000);

    // Preparing at the same rate with a larger block keeps the recording going. Only the rate and
    // channel count decide whether the take is kept.
    p.setNonRealtime (true);
    p.prepareToPlay (10.0, 4096);
    feedRamp (recorder, 2, 1000, 5000);
    p.setNonRealtime (false);
    p.prepareToPlay (10.0, 512);

    EXPECT_EQ (call (p, "isRecording"), "true");
    EXPECT_EQ (p.writePosition.load(), 5000);
    expectRampTake (p, "offline render");
    expectRampExport (p, 10.0, 5000, "offline render");
}
