#include "WebViewPluginAudioProcessor.h"
#include "PeakMagnitude.h"
#include "RecordingExport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

namespace
{
/** How far ahead of the write position the take is kept backed by memory: far
    more than the pager's look interval, so the audio thread never outruns it. */
constexpr double backedAheadSeconds = 3.0;

int framesAhead (double sampleRate, int capacity)
{
    const auto frames = std::ceil (sampleRate * backedAheadSeconds);
    return frames < (double) capacity ? (int) frames : capacity;
}

/** A clean take with its first lead frames backed: the pager's spare when it
    has the size, else a new reservation; nullptr when none can be had. */
std::shared_ptr<TakeStorage> cleanTake (TakePager& pager, int channels, int frames, int lead)
{
    auto take = pager.takeSpare (channels, frames);

    if (take == nullptr)
    {
        try
        {
            take = std::make_shared<TakeStorage> (channels, frames);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }

    take->populateUpTo (lead);
    return take;
}
} // namespace

namespace
{
/** In a DAW the track goes on through the plugin, so a plugin has an output
    that carries its input unchanged; the standalone application makes no sound.
    The wrapper that creates the processor says which it is. */
bool hasPassThroughOutput (juce::AudioProcessor::WrapperType wrapper)
{
    return wrapper != juce::AudioProcessor::wrapperType_Standalone
        && wrapper != juce::AudioProcessor::wrapperType_Undefined;
}
} // namespace

auto WebViewPluginAudioProcessor::busesFor (WrapperType wrapper) -> BusesProperties
{
    auto buses = BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true);

    if (hasPassThroughOutput (wrapper))
        buses = buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    return buses;
}

WebViewPluginAudioProcessor::WebViewPluginAudioProcessor()
    : AudioProcessor (busesFor (juce::PluginHostType::jucePlugInClientCurrentWrapperType)),
      // The standalone application has no host whose time it could follow.
      followsHostTime (wrapperType != wrapperType_Standalone),
      pager ([this] { return pagerTarget(); })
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

bool WebViewPluginAudioProcessor::startNeedsNewTake (bool startRecording) const noexcept
{
    return startRecording && deviceStarts > 0 && ! takeSuitsDevice();
}

TakePager::Target WebViewPluginAudioProcessor::pagerTarget()
{
    const juce::ScopedLock lock (recordingLock);
    const auto ahead = (juce::int64) writePosition.load() + leadFrames;
    return { take, (int) juce::jmin (ahead, (juce::int64) std::numeric_limits<int>::max()), recordingActive.load() };
}

void WebViewPluginAudioProcessor::installTake (std::shared_ptr<TakeStorage>& fresh, double sampleRate, int lead)
{
    std::swap (take, fresh);
    recordingBuffer.setDataToReferTo (take->getChannelPointers(), take->getNumChannels(), take->getNumFrames());
    // Under the lock: processBlock reads the capacity under it, from another thread.
    maxRecordingSamples = take->getNumFrames();
    currentSampleRate = sampleRate;
    leadFrames = lead;
    allocationFailed = false;
    writePosition = 0;
    newTakeGeneration();
}

void WebViewPluginAudioProcessor::newTakeGeneration() noexcept
{
    ++takeGeneration;
    timeline.clear(); // a new take never carries the old one's timing
}

void WebViewPluginAudioProcessor::rewind (bool startRecording)
{
    writePosition = 0;
    newTakeGeneration();

    if (startRecording)
        recordingActive = true;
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

        // Made outside the lock; only the swap happens under it.
        const auto capacity = rate * maxRecordingSeconds;
        const auto capacityFits = capacity >= 0.0 && capacity <= (double) std::numeric_limits<int>::max();
        const auto frames = capacityFits ? (int) capacity : 0;
        const auto lead = framesAhead (rate, frames);
        auto fresh = capacityFits ? cleanTake (pager, channels, frames, lead) : nullptr;
        std::optional<bool> result;

        {
            const juce::ScopedLock lock (recordingLock);

            if (deviceStarts != starts)
            {
                // The device restarted meanwhile: size for its new format.
            }
            else if (onlyWhenEmpty && writePosition.load() > 0)
            {
                // Recorded at the old format meanwhile: keep that take.
                recordingLevel = 0.0f;
                recordingActive = false;
                result = true;
            }
            else if (fresh != nullptr)
            {
                installTake (fresh, rate, lead);

                if (startRecording)
                    recordingActive = true;

                result = true;
            }
            else if (! onlyWhenEmpty)
            {
                result = false; // a start leaves the old take as it was
            }
            else
            {
                // The take cannot be held (a huge rate or many channels): leave a
                // take that holds nothing, so that recording is refused and any
                // block that still arrives auto-stops it.
                std::swap (take, fresh);
                recordingLevel = 0.0f;
                recordingActive = false;
                maxRecordingSamples = 0;
                currentSampleRate = rate;
                leadFrames = 0;
                allocationFailed = true;
                releaseTake (channels);
                writePosition = 0;
                newTakeGeneration();
                result = false;
            }
        }

        pager.retire (std::move (fresh)); // the old take, or a clean one not used

        if (result.has_value())
        {
            pager.wake();
            return *result;
        }
    }
}

bool WebViewPluginAudioProcessor::emptyTake (bool startRecording)
{
    for (;;)
    {
        bool needsNewTake = false, zeroInPlace = false;
        int top = 0, channels = 0, frames = 0, lead = 0;
        double rate = 0.0;
        juce::uint32 generation = 0;

        {
            const juce::ScopedLock lock (recordingLock);

            // Decided in the same hold that switches recording on, so that no
            // device restart can slip between the check and the start.
            needsNewTake = startNeedsNewTake (startRecording);
            top = writePosition.load();
            lead = leadFrames;

            if (! needsNewTake && (take == nullptr || top <= lead))
            {
                // Within the window kept backed: zeroed where it is, below.
                rewind (startRecording);
                zeroInPlace = true;
            }
            else if (! needsNewTake)
            {
                channels = take->getNumChannels();
                frames = take->getNumFrames();
                rate = currentSampleRate.load();
            }

            generation = takeGeneration.load();
        }

        if (needsNewTake)
            return replaceTake (true, false);

        if (! zeroInPlace)
        {
            // A longer take is swapped for a clean one, in one short hold; the
            // pager gives the old one's memory back.
            auto fresh = cleanTake (pager, channels, frames, lead);
            bool swapped = false;

            {
                const juce::ScopedLock lock (recordingLock);

                if (takeGeneration.load() == generation && ! startNeedsNewTake (startRecording))
                {
                    if (fresh != nullptr)
                    {
                        installTake (fresh, rate, lead);

                        if (startRecording)
                            recordingActive = true;

                        swapped = true;
                    }
                    else
                    {
                        // No clean take to be had: zero this one where it is.
                        top = writePosition.load();
                        rewind (startRecording);
                        generation = takeGeneration.load();
                        zeroInPlace = true;
                    }
                }
            }

            pager.retire (std::move (fresh)); // the old take, or a clean one not used

            if (! swapped && ! zeroInPlace)
                continue; // the take changed meanwhile: look again
        }

        if (zeroInPlace)
            zeroDown (top, generation);

        pager.wake();
        return true;
    }
}

void WebViewPluginAudioProcessor::zeroDown (int top, juce::uint32 generation)
{
    constexpr int framesPerHold = 1 << 16;

    // Samples at or above writePosition must end up zero. The writer only moves
    // up from 0, so clearing from the top down meets it at most once.
    while (top > 0)
    {
        const juce::ScopedLock lock (recordingLock);

        // A device restart or another start meanwhile has replaced the take.
        if (takeGeneration.load() != generation)
            return;

        top = juce::jmin (top, recordingBuffer.getNumSamples());
        const auto bottom = juce::jmax (top - framesPerHold, writePosition.load());

        if (bottom >= top)
            return;

        recordingBuffer.clear (bottom, top - bottom);
        top = bottom;
    }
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
    if (! followsHostTime)
    {
        recordBlock (buffer);
        return;
    }

    // Every block, recording or not: a host may say where its transport is only
    // when something changed, and a take's first block needs to know.
    const auto* hostPlayHead = getPlayHead();
    timeline.blockStarts (hostPlayHead != nullptr ? hostPlayHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>());
    recordBlock (buffer);
    timeline.blockEnds (buffer.getNumSamples(), getSampleRate());
}

void WebViewPluginAudioProcessor::recordBlock (juce::AudioBuffer<float>& buffer)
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

    if (followsHostTime)
        timeline.recordBlock (position, currentSampleRate.load());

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
TakeTiming WebViewPluginAudioProcessor::takeTiming()
{
    const juce::ScopedLock lock (recordingLock);
    return timeline.snapshot (currentSampleRate.load(), writePosition.load());
}

void WebViewPluginAudioProcessor::storePageState (const juce::String& text)
{
    {
        const juce::ScopedLock lock (savedStateLock);
        pageText = text;
        hasPageText = true;
    }

    // So that the host marks its project as changed and saves it.
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

juce::String WebViewPluginAudioProcessor::pageStateJson()
{
    auto* object = new juce::DynamicObject();
    const juce::ScopedLock lock (savedStateLock);
    object->setProperty ("status", PluginState::statusWord (restoreStatus));
    object->setProperty ("page", hasPageText ? juce::var (pageText) : juce::var());
    return juce::JSON::toString (juce::var (object), true);
}

bool WebViewPluginAudioProcessor::restoreTake (int frames, double sampleRate, const TakeTiming& timing,
                                               const std::function<bool (float*)>& fill)
{
    const auto capacity = sampleRate * maxRecordingSeconds;

    if (frames <= 0 || ! (capacity >= frames) || capacity > (double) std::numeric_limits<int>::max())
        return false;

    const auto lead = framesAhead (sampleRate, (int) capacity);
    auto fresh = cleanTake (pager, 1, (int) capacity, lead);

    // Filled before it is shared: only this thread sees it yet.
    if (fresh == nullptr || ! fill (fresh->getChannelPointers()[0]))
    {
        pager.retire (std::move (fresh));
        return false;
    }

    bool restored = false;

    {
        const juce::ScopedLock lock (recordingLock);

        // A take in memory is the user's, recording or not: a state loaded into a
        // running plugin (a host's undo, a preset) never replaces it; a new instance has none.
        if (! recordingActive.load() && writePosition.load() == 0)
        {
            installTake (fresh, sampleRate, lead);
            writePosition = frames;
            auto restoredTiming = timing;
            restoredTiming.length = frames;
            timeline.restore (restoredTiming);
            restored = true;
        }
    }

    pager.retire (std::move (fresh)); // the old take, or the one not used
    pager.wake();
    return restored;
}

juce::MemoryBlock WebViewPluginAudioProcessor::takeAsFlac (juce::uint32 generation, int frames)
{
    {
        const juce::ScopedLock lock (savedStateLock);

        if (cachedGeneration == generation && cachedFrames == frames && ! cachedFlac.isEmpty())
            return cachedFlac;
    }

    // The export's own encoding, taken back out of its text.
    const auto text = exportRecordingAsJson (*this);
    const auto start = text.indexOf ("\"data\":\"") + 8;
    const auto end = text.indexOfChar (start, '"');
    juce::MemoryOutputStream flac;

    if (start < 8 || end < start || ! juce::Base64::convertFromBase64 (flac, text.substring (start, end)))
        return {};

    const juce::ScopedLock lock (savedStateLock);
    cachedFlac = flac.getMemoryBlock();
    cachedGeneration = generation;
    cachedFrames = frames;
    return cachedFlac;
}

void WebViewPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::Contents contents;

    {
        const juce::ScopedLock lock (savedStateLock);
        contents.page = pageText;
        contents.hasPage = hasPageText;
    }

    juce::uint32 generation = 0;

    {
        const juce::ScopedLock lock (recordingLock);
        generation = takeGeneration.load();
        contents.timing = timeline.snapshot (currentSampleRate.load(), writePosition.load());
    }

    if (contents.timing.length > 0)
    {
        contents.flac = takeAsFlac (generation, (int) contents.timing.length);

        // A recording goes on while the take is encoded: the timing is taken again for
        // exactly the frames the FLAC holds, so that the two are restored together.
        const auto info = PluginState::readFlacStreamInfo (contents.flac);
        const auto flacFrames = info.has_value() ? info->frames : 0;

        if (flacFrames != contents.timing.length)
        {
            const juce::ScopedLock lock (recordingLock);

            if (takeGeneration.load() == generation && flacFrames > 0 && flacFrames <= writePosition.load())
                contents.timing = timeline.snapshot (currentSampleRate.load(), flacFrames);
            else
                contents.flac.reset(); // another take by now: this one is left out
        }

        contents.take = contents.flac.isEmpty() ? PluginState::Take::leftOut : PluginState::Take::included;
    }

    destData = PluginState::write (std::move (contents));
}

void WebViewPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto state = PluginState::read (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);

    if (state.status == PluginState::Status::restored && state.contents.take == PluginState::Take::included)
    {
        const auto& timing = state.contents.timing;
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader;

        // The take must be the mono FLAC the timing describes, decoded straight into the take;
        // a take recorded faster than we restore is left out, the rest of the state kept.
        if (timing.sampleRate <= PluginState::highestRestoredSampleRate
            && PluginState::flacHeaderMatches (state.contents.flac, timing.sampleRate, timing.length))
            reader.reset (format.createReaderFor (new juce::MemoryInputStream (state.contents.flac, false), true));

        const auto matches = reader != nullptr && reader->numChannels == 1
                          && juce::exactlyEqual (reader->sampleRate, timing.sampleRate)
                          && reader->lengthInSamples == timing.length
                          && timing.length <= (juce::int64) (timing.sampleRate * maxRecordingSeconds);

        if (! matches || ! restoreTake ((int) timing.length, timing.sampleRate, timing,
                                        [&] (float* into) { return reader->read (&into, 1, 0, (int) timing.length); }))
            state.status = PluginState::Status::restoredWithoutTake;
    }

    const juce::ScopedLock lock (savedStateLock);
    restoreStatus = state.status;

    // A damaged state or another version's leaves the page's text as it was.
    if (state.status == PluginState::Status::restored || state.status == PluginState::Status::restoredWithoutTake)
    {
        pageText = state.contents.page;
        hasPageText = state.contents.hasPage;
    }
}

bool WebViewPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);
    const auto inputSupported = input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();

    // As a plugin, the output passes the input on: it must match it.
    if (hasPassThroughOutput (wrapperType))
        return inputSupported && layouts.getMainOutputChannelSet() == input;

    return inputSupported;
}
