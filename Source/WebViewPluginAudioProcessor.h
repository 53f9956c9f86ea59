#pragma once

#include "HostTimeline.h"
#include "PluginState.h"
#include "TakePager.h"
#include "TakeStorage.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>

/** The recording processor: meters the stereo (or mono) input and, while
    recording, appends every block to an in-memory take of up to 930 seconds.
    The message thread drives the recorder through the members below, under
    recordingLock wherever it touches the take buffer. */
class WebViewPluginAudioProcessor : public juce::AudioProcessor
{
public:
    /** Longest take, in seconds. */
    static constexpr double maxRecordingSeconds = 930.0;

    WebViewPluginAudioProcessor();

    /** The application's name. */
    const juce::String getName() const override;
    /** A device start or restart. At the take's own rate and channel count the
        take and a recording in progress go on where they are. At another rate
        or channel count a recorded take is kept as it is, at the rate it was
        recorded at, and a recording stops (as at the capacity); an empty take
        is sized for the device at once. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    /** Keeps the take: a device stop loses nothing. */
    void releaseResources() override;
    /** Meters and appends the block while recording; costs one atomic load when idle. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    /** The page's text, the take as mono FLAC and its timing (see PluginState.h);
        a take too large for the state is left out. */
    void getStateInformation (juce::MemoryBlock&) override;
    /** Restores what getStateInformation wrote. A damaged state or another
        version's loads nothing, and a recording in progress keeps its take;
        loadPageState then says so. */
    void setStateInformation (const void*, int) override;
    /** Accepts exactly a mono or stereo main input. */
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    /** Empties the take and rewinds it under recordingLock, switching recording
        on in the same step when startRecording is true. A take longer than the
        window kept backed ahead of the write position is swapped for a clean
        one in one short hold, and the pager gives its memory back; a shorter
        one is zeroed where it is, from the top down, one short hold at a time,
        while a recording overwrites it from 0 meanwhile.
        A start when the device's rate or channel count differs from the
        take's first makes a take for the device; false when that take cannot
        be held (the old take is then left as it was and nothing starts). */
    bool emptyTake (bool startRecording);

    /** Switches recording off and zeroes the level under recordingLock, so that
        no block in flight can meter after the stop. */
    void stopRecording();

    /** The host's time over the take (none in the standalone application). */
    TakeTiming takeTiming();

    /** Keeps the page's own text for the saved state and tells the host that
        its project changed. */
    void storePageState (const juce::String& text);
    /** {"status": how the last restore went, "page": the page's text or null} */
    juce::String pageStateJson();

    /** Makes a mono take of frames samples, which fill writes into the one
        channel it is given, the take in memory, with its timing; false (and
        nothing changed) while recording, when fill fails or when it cannot be held. */
    bool restoreTake (int frames, double sampleRate, const TakeTiming& timing,
                      const std::function<bool (float*)>& fill);

    /** True when the take holds nothing because it could not be allocated; a
        start then tries again and is refused while that still fails. */
    bool hasAllocationFailed() const noexcept { return allocationFailed.load(); }

    // Recorder state, in this order; see the lock discipline above.
    std::atomic<bool> recordingActive { false };
    /** Refers to the take's storage (see TakeStorage.h): only what is recorded
        is backed by memory. */
    juce::AudioBuffer<float> recordingBuffer;
    std::atomic<int> writePosition { 0 };
    juce::CriticalSection recordingLock;
    /** The take's own rate: the device's when the take was sized, kept across
        restarts at other rates. Atomic because the message thread reads it
        while a device restart may set it. */
    std::atomic<double> currentSampleRate { 44100.0 };
    int maxRecordingSamples = 41013000;
    std::atomic<float> recordingLevel { 0.0f };

    /** Changes, under recordingLock, whenever the take is emptied or resized, so
        that a long reader (the export) notices a take that is no longer its own. */
    std::atomic<juce::uint32> takeGeneration { 0 };

private:
    /** A stereo input, and as a plugin an output that passes it on. */
    static BusesProperties busesFor (WrapperType);

    bool takeSuitsDevice() const noexcept;
    bool startNeedsNewTake (bool startRecording) const noexcept;
    bool replaceTake (bool startRecording, bool onlyWhenEmpty);
    void installTake (std::shared_ptr<TakeStorage>& fresh, double sampleRate, int lead);
    void rewind (bool startRecording);
    void zeroDown (int top, juce::uint32 generation);
    void releaseTake (int channels) noexcept;
    void newTakeGeneration() noexcept;
    TakePager::Target pagerTarget();
    void recordBlock (juce::AudioBuffer<float>&);
    /** The take as mono FLAC for the state, encoded again only when it changed. */
    juce::MemoryBlock takeAsFlac (juce::uint32 generation, int frames);

    // The device's format as the last prepareToPlay gave it; under recordingLock.
    double deviceSampleRate = 0.0;
    int deviceChannels = 0;
    juce::uint32 deviceStarts = 0;

    // The storage recordingBuffer refers to, and how far ahead of the write
    // position it is kept backed; under recordingLock.
    std::shared_ptr<TakeStorage> take;
    int leadFrames = 0;

    std::atomic<bool> allocationFailed { false };

    // The host's time over the take: its list is under recordingLock, the
    // position it follows is the audio thread's own.
    HostTimeline timeline;
    const bool followsHostTime;

    // The page's part of the state, how the last restore went and the take's
    // last encoding for a state; under savedStateLock, never held with another.
    juce::CriticalSection savedStateLock;
    juce::String pageText;
    bool hasPageText = false;
    PluginState::Status restoreStatus = PluginState::Status::none;
    juce::MemoryBlock cachedFlac;
    juce::uint32 cachedGeneration = 0;
    int cachedFrames = 0;

    // Last: its thread looks at the members above until it is stopped.
    TakePager pager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewPluginAudioProcessor)
};
