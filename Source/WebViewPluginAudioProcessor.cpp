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
    const auto channels = juce::jmax (1, getTotalNumInputChannels());

    {
        const juce::ScopedLock lock (recordingLock);
        deviceSampleRate = sampleRate;
        deviceChannels = channels;
        ++deviceStarts;

        if (takeSuitsDevice())
            return; // the take, and a recording in progress, go on where they are

        if (writePosition.load() > 0)
        {
            // Samples at another rate or channel count cannot be appended to
            // this take: it stays as recorded, and the next start makes a new one.
            recordingLevel = 0.0f;
            recordingActive = false;
            return;
        }
    }

    replaceTake (false, true);
}

bool WebViewPluginAudioProcessor::takeSuitsDevice() const noexcept
{
    return ! allocationFailed.load()
        && recordingBuffer.getNumChannels() == deviceChannels
        && juce::exactlyEqual (currentSampleRate.load(), deviceSampleRate);
}

bool WebViewPluginAudioProcessor::replaceTake (bool startRecording, bool onlyWhenEmpty)
{
    for (;;)
    {
        double rate = 0.0;
        int channels = 0;
        juce::uint32 starts = 0;

        {
            const juce::ScopedLock lock (recordingLock);
            rate = deviceSampleRate;
            channels = deviceChannels;
            starts = deviceStarts;
        }

        // Allocated and zeroed outside the lock; only the swap happens under it.
        const auto capacity = rate * maxRecordingSeconds;
        const auto capacityFits = capacity >= 0.0 && capacity <= (double) std::numeric_limits<int>::max();
        juce::AudioBuffer<float> fresh;
        bool allocated = false;

        if (capacityFits)
        {
            try
            {
                fresh.setSize (channels, (int) capacity);
                fresh.clear();
                allocated = true;
            }
            catch (const std::bad_alloc&)
            {
            }
        }

        // Declared after fresh, so that the old take is freed outside the lock.
        const juce::ScopedLock lock (recordingLock);

        if (deviceStarts != starts)
            continue; // the device restarted meanwhile: size for its new format

        if (onlyWhenEmpty && writePosition.load() > 0)
        {
            // Recorded at the old format meanwhile: keep that take.
            recordingLevel = 0.0f;
            recordingActive = false;
            return true;
        }

        if (! allocated)
        {
            // A start leaves the old take as it was.
            if (! onlyWhenEmpty)
                return false;

            // The take cannot be held (a huge rate or many channels): leave a
            // take that holds nothing, so that recording is refused and any
            // block that still arrives auto-stops it.
            recordingLevel = 0.0f;
            recordingActive = false;
            maxRecordingSamples = 0;
            currentSampleRate = rate;
            allocationFailed = true;
            releaseTake (channels);
            writePosition = 0;
            ++takeGeneration;
            return false;
        }

        std::swap (recordingBuffer, fresh);
        // Under the lock: processBlock reads the capacity under it, from another thread.
        maxRecordingSamples = (int) capacity;
        currentSampleRate = rate;
        allocationFailed = false;
        writePosition = 0;
        ++takeGeneration;

        if (startRecording)
            recordingActive = true;

        return true;
    }
}

bool WebViewPluginAudioProcessor::emptyTake (bool startRecording)
{
    constexpr int framesPerHold = 1 << 16;
    int top = 0;
    juce::uint32 generation = 0;

    {
        const juce::ScopedLock lock (recordingLock);

        // Decided in the same hold that switches recording on, so that no
        // device restart can slip between the check and the start.
        const auto needsNewTake = startRecording && deviceStarts > 0 && ! takeSuitsDevice();

        if (! needsNewTake)
        {
            top = writePosition.load();
            writePosition = 0;
            generation = ++takeGeneration;

            if (startRecording)
                recordingActive = true;
        }
        else
        {
            top = -1;
        }
    }

    if (top < 0)
        return replaceTake (true, false);

    // Samples at or above writePosition must end up zero. The writer only moves
    // up from 0, so clearing from the top down meets it at most once.
    while (top > 0)
    {
        const juce::ScopedLock lock (recordingLock);

        // A device restart meanwhile has replaced the take.
        if (takeGeneration.load() != generation)
            break;

        const auto bottom = juce::jmax (top - framesPerHold, writePosition.load());

        if (bottom >= top)
            break;

        recordingBuffer.clear (bottom, top - bottom);
        top = bottom;
    }

    return true;
}

void WebViewPluginAudioProcessor::stopRecording()
{
    const juce::ScopedLock lock (recordingLock);
    recordingActive = false;
    recordingLevel = 0.0f;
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

    // A stop that came while this block waited for the lock leaves it unrecorded
    // and unmetered: after any stop the level stays 0.
    if (! recordingActive.load())
        return;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto position = writePosition.load();
    const auto copied = juce::jmin (recordingBuffer.getNumChannels(), numChannels);

    if ((juce::int64) position + numSamples > (juce::int64) maxRecordingSamples)
    {
        // The capacity stop, like any stop, leaves the level at 0.
        recordingLevel = 0.0f;
        recordingActive = false;
        return;
    }

    float peak = 0.0f;

    if (numChannels > 0 && numSamples > 0)
        for (int channel = 0; channel < numChannels; ++channel)
            peak = peakMagnitude (buffer.getReadPointer (channel), numSamples, peak);

    peak *= 0.3f;
    recordingLevel = 0.7f * recordingLevel.load() + peak;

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
