// The processor's buses as each wrapper creates it: the standalone application
// listens and makes no sound; as a plugin in a DAW it passes the track's audio
// on unchanged, recording or not.
#include "Main.h"

#include <gtest/gtest.h>

namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;
using Set = juce::AudioChannelSet;

/** A processor created as the given wrapper creates it (see JUCE's createPluginFilterOfType). */
std::unique_ptr<WebViewPluginAudioProcessorWrapper> createAs (Wrapper wrapper)
{
    // The setter makes PluginHostType report this wrapper while the processor is constructed, and
    // puts the previous value back when the function returns, so the constructor sees the same
    // wrapper type a real wrapper would.
    const juce::ScopedValueSetter<Wrapper> creating (juce::PluginHostType::jucePlugInClientCurrentWrapperType, wrapper);
    // This must be set before construction. Resetting it to Undefined right after means the next
    // processor built elsewhere in the run does not pick up this wrapper type.
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<WebViewPluginAudioProcessorWrapper>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Builds a layout with exactly one input bus and one output bus, the shape that
// checkBusesLayoutSupported and setBusesLayout are asked about below.
juce::AudioProcessor::BusesLayout layout (Set input, Set output)
{
    juce::AudioProcessor::BusesLayout result;
    result.inputBuses.add (input);
    result.outputBuses.add (output);
    return result;
}

/** A block of distinct, awkward values: any change to it shows. */
juce::AudioBuffer<float> distinctBlock (int channels, int frames)
{
    // Each sample is (c * frames + i) / 3 - 100, nudged one float step upward. For example,
    // channel 1, frame 2 of 64 frames gives 66 / 3 - 100 = -78 plus one step. No two samples are
    // equal, so the memcmp below catches any rewrite, scaling or channel swap.
    juce::AudioBuffer<float> block (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            block.setSample (c, i, std::nextafter ((float) (c * frames + i) / 3.0f - 100.0f, 1e9f));
    return block;
}
} // namespace

TEST (PluginLayout, StandaloneListensAndMakesNoSound)
{
    const auto processor = createAs (juce::AudioProcessor::wrapperType_Standalone);
    // One input bus carrying two channels and no output bus at all.
    EXPECT_EQ (processor->getBusCount (true), 1);
    EXPECT_EQ (processor->getBusCount (false), 0);
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 0);
}

TEST (PluginLayout, PluginOutputMatchesItsInput)
{
    // Both plugin wrapper types must give the same stereo-in, stereo-out default and accept the
    // same layouts.
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        const auto processor = createAs (wrapper);
        EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
        EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);

        // Only equal mono or equal stereo pairs are accepted; mixed widths, surround and disabled
        // buses are refused.
        const struct { Set input, output; bool supported; } cases[] {
            { Set::stereo(), Set::stereo(), true },
            { Set::mono(), Set::mono(), true },
            { Set::stereo(), Set::mono(), false },
            { Set::mono(), Set::stereo(), false },
            { Set::create5point1(), Set::create5point1(), false },
            { Set::disabled(), Set::disabled(), false },
        };

        for (const auto& c : cases)
            EXPECT_EQ (processor->checkBusesLayoutSupported (layout (c.input, c.output)), c.supported)
                << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (PluginLayout, PluginPassesItsInputOnBitForBit)
{
    for (const auto channels : { 1, 2 })
    {
        // A fresh processor for each width, prepared for blocks of 64 frames, so one processBlock
        // covers the whole distinct block.
        const auto processor = createAs (juce::AudioProcessor::wrapperType_LV2);
        const auto set = channels == 1 ? Set::mono() : Set::stereo();
        ASSERT_TRUE (processor->setBusesLayout (layout (set, set)));
        processor->prepareToPlay (1000.0, 64);

        for (const auto recording : { false, true })
        {
            // The same processor runs twice: first not recording, which must leave writePosition
            // at 0, then recording, which must advance it by the 64 frames of the block.
            processor->emptyTake (recording);

            auto block = distinctBlock (channels, 64);
            // A second copy built the same way and never processed; the processed block is
            // compared to it byte for byte.
            const auto original = distinctBlock (channels, 64);
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);

            for (int c = 0; c < channels; ++c)
                EXPECT_EQ (std::memcmp (block.getReadPointer (c), original.getReadPointer (c), 64 * sizeof (float)), 0)
                    << channels << " channels, recording " << recording;

            EXPECT_EQ (processor->writePosition.load(), recording ? 64 : 0);
            // Clearing recordingActive directly ends the recording before the next round's
            // emptyTake.
            processor->recordingActive = false;
        }
    }
}
