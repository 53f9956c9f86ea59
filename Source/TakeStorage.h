#pragma once

#include <cstddef>
#include <vector>

/** The samples of one take: channels × frames floats in one reservation of
    address space made up front, each channel starting on a page of its own.
    Nothing is backed by memory until it is written or populated, so a take
    costs what it records; release() gives every page back and leaves every
    sample zero, without a zeroing pass.

    populateUpTo and release are for one thread at a time: whoever holds the
    take before it is shared, then the pager (see TakePager.h). */
class TakeStorage
{
public:
    /** Throws std::bad_alloc when the address space cannot be had, or when the
        take is larger than the memory that could ever back it. */
    TakeStorage (int channels, int frames);
    ~TakeStorage();

    TakeStorage (const TakeStorage&) = delete;
    TakeStorage& operator= (const TakeStorage&) = delete;

    int getNumChannels() const noexcept { return (int) channels.size(); }
    int getNumFrames() const noexcept { return frames; }
    /** One pointer per channel, for a juce::AudioBuffer that refers to the take. */
    float* const* getChannelPointers() const noexcept { return channels.data(); }

    /** Backs frames [0, endFrame) of every channel (clamped to the take), so that
        writing them takes no page fault; asks only for what is not backed yet. */
    void populateUpTo (int endFrame) noexcept;

    /** Gives every page back to the system; every sample reads as zero afterwards. */
    void release() noexcept;

private:
    void* base = nullptr;
    std::size_t channelBytes = 0, totalBytes = 0;
    int frames = 0;
    int populated = 0;
    std::vector<float*> channels;
};
