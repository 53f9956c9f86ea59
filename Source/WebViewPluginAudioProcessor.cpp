#include "WebViewPluginAudioProcessor.h"
#include "PeakMagnitude.h"

#include <cmath>
#include <limits>
#include <new>

WebViewPluginAudioProcessor::WebViewPluginAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true))
{
}

const juce::String WebViewPluginAudioProcessor::getName() const { return "Quorvel Transcription Plugin"; }

void WebViewPluginAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto capacity = sampleRate * maxRecordingSeconds;
    const auto capacityFits = capacity >= 0.0 && capacity <= (double) std::numeric_limits<int>::max();

    currentSampleRate = sampleRate;
    const auto channels = juce::jmax (1, getTotalNumInputChannels());

    const juce::ScopedLock lock (recordingLock);
    // Under the lock: processBlock reads the capacity under it, from another thread.
    maxRecordingSamples = capacityFits ? (int) capacity : 0;

    try
    {
        if (! capacityFits)
            throw std::bad_alloc();

        recordingBuffer.setSize (channels, maxRecordingSamples);
        recordingBuffer.clear();
        allocationFailed = false;
    }
    catch (const std::bad_alloc&)
    {
        // The take cannot be held (a huge rate or many channels): leave a take
        // that holds nothing, so that recording is refused and any block that
        // still arrives auto-stops it.
        recordingActive = false;
        maxRecordingSamples = 0;
        allocationFailed = true;
        releaseTake (channels);
    }

    writePosition = 0;
    ++takeGeneration;
}

void WebViewPluginAudioProcessor::emptyTake (bool startRecording)
{
    constexpr int framesPerHold = 1 << 16;
    int top = 0;
    juce::uint32 generation = 0;

    {
        const juce::ScopedLock lock (recordingLock);
        top = writePosition.load();
        writePosition = 0;
        generation = ++takeGeneration;

        if (startRecording)
            recordingActive = true;
    }

    // Samples at or above writePosition must end up zero. The writer only moves
    // up from 0, so clearing from the top down meets it at most once.
    while (top > 0)
    {
        const juce::ScopedLock lock (recordingLock);

        // A device restart meanwhile has cleared and resized the whole take.
        if (takeGeneration.load() != generation)
            return;

        const auto bottom = juce::jmax (top - framesPerHold, writePosition.load());

        if (bottom >= top)
            return;

        recordingBuffer.clear (bottom, top - bottom);
        top = bottom;
    }
}

void WebViewPluginAudioProcessor::releaseTake (int channels) noexcept
{
    try
    {
        recordingBuffer.setSize (channels, 0);
    }
    catch (const std::bad_alloc&)
    {
        recordingBuffer = juce::AudioBuffer<float>();
    }

    recordingBuffer.clear();
}

void WebViewPluginAudioProcessor::releaseResources() {}

void WebViewPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! recordingActive.load())
        return;

    const juce::ScopedLock lock (recordingLock);

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto position = writePosition.load();
    const auto copied = juce::jmin (recordingBuffer.getNumChannels(), numChannels);

    float peak = 0.0f;

    if (numChannels > 0 && numSamples > 0)
        for (int channel = 0; channel < numChannels; ++channel)
            peak = peakMagnitude (buffer.getReadPointer (channel), numSamples, peak);

    peak *= 0.3f;
    recordingLevel = 0.7f * recordingLevel.load() + peak;

    if ((juce::int64) position + numSamples > (juce::int64) maxRecordingSamples)
    {
        recordingActive = false;
        return;
    }

    if (copied > 0 && numSamples > 0)
        for (int channel = 0; channel < copied; ++channel)
            recordingBuffer.copyFrom (channel, position, buffer, channel, 0, numSamples);

    writePosition = position + numSamples;
}

double WebViewPluginAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool WebViewPluginAudioProcessor::acceptsMidi() const { return false; }
bool WebViewPluginAudioProcessor::producesMidi() const { return false; }
bool WebViewPluginAudioProcessor::isMidiEffect() const { return false; }
int WebViewPluginAudioProcessor::getNumPrograms() { return 1; }
int WebViewPluginAudioProcessor::getCurrentProgram() { return 0; }
void WebViewPluginAudioProcessor::setCurrentProgram (int) {}
const juce::String WebViewPluginAudioProcessor::getProgramName (int) { return {}; }
void WebViewPluginAudioProcessor::changeProgramName (int, const juce::String&) {}
void WebViewPluginAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void WebViewPluginAudioProcessor::setStateInformation (const void*, int) {}

bool WebViewPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}
