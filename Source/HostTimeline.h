#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>
#include <vector>

/** Where the host's transport stood at one sample of a take. Musical values
    are in quarter notes; each is absent when the host did not give it. */
struct TimingEvent
{
    juce::int64 sample = 0;
    bool playing = false;
    std::optional<double> ppq, barPpq, bpm;
    std::optional<int> numerator, denominator;
};

/** The timing of a whole take, as the message thread sees it. */
struct TakeTiming
{
    bool host = false;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    std::vector<TimingEvent> events;
    int dropped = 0;

    /** {"host":…,"sampleRate":…,"length":…,"events":[…],"dropped":…} */
    juce::String toJson() const;
};

/** Follows the host's play head block by block and notes, for the take being
    recorded, every block where the transport started or stopped, jumped (a
    locate, a loop), or changed tempo or time signature, into a list of fixed
    capacity. Never allocates, so the audio thread may call everything but
    snapshot and restore.

    A host may give a position only in blocks where something changed (LV2
    hosts send time:Position that way); between those the last one is carried
    on at its tempo. The list belongs to the take: whoever empties, replaces or
    reads the take clears, restores or reads the list under the same lock. */
class HostTimeline
{
public:
    static constexpr int capacity = 512;
    /** How far, in quarter notes, a host's position may stray from where the
        last event puts it before it counts as a jump. */
    static constexpr double jumpTolerance = 0.002;

    /** The play head's position at this block's start; a block with none
        carries the last one on. Audio thread, every block. */
    void blockStarts (const juce::Optional<juce::AudioPlayHead::PositionInfo>& given) noexcept;
    /** Notes the block's start at takeSample when it differs from where the
        last event puts it (always for a take's first block). Audio thread,
        while recording, under the take's lock. */
    void recordBlock (juce::int64 takeSample, double sampleRate) noexcept;
    /** Carries the position on past a block of numSamples. Audio thread. */
    void blockEnds (int numSamples, double sampleRate) noexcept;

    /** Empties the list, for a new take. Under the take's lock. */
    void clear() noexcept;
    /** The list, for a take of length samples at sampleRate. Under the take's lock. */
    TakeTiming snapshot (double sampleRate, juce::int64 length) const;
    /** Puts back a saved take's list (at most capacity events are kept). Under the take's lock. */
    void restore (const TakeTiming&) noexcept;

    /** Where a take sample lies by the event at or before it, in quarter notes. */
    static std::optional<double> predictPpq (const TimingEvent& from, juce::int64 sample, double sampleRate) noexcept;

private:
    bool differsFromPrediction (const TimingEvent& now, juce::int64 takeSample, double sampleRate) const noexcept;

    // The host's position at the current block's start; audio thread only.
    TimingEvent current;
    bool anyPositionGiven = false;

    std::array<TimingEvent, capacity> events {};
    int count = 0;
    int dropped = 0;
    bool hostGavePosition = false;
};
