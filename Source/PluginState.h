#pragma once

#include "HostTimeline.h"

#include <juce_core/juce_core.h>

#include <optional>

/** The plugin's saved state, as the host keeps it with its project: the
    page's own text, the take as mono FLAC and the take's timing, behind a
    header with a version, the payload's size and a checksum. */
namespace PluginState
{
/** The most the page may store. */
constexpr size_t maxPageBytes = 4 * 1024 * 1024;
/** The most a whole state may hold: some hosts keep a plugin's state as base64
    inside an XML or Turtle file, and libxml2 refuses a text node over 10 MB
    unless told otherwise. A take that would pass this is left out. */
constexpr size_t maxStateBytes = 7 * 1024 * 1024;
/** The highest rate of a take restored from a state: bounds what a project file
    can make us decode. A take recorded faster is left out, the rest restored. */
constexpr int highestRestoredSampleRate = 384000;
/** The state's format; another one is refused as a whole. */
constexpr int version = 1;

enum class Take { none, included, leftOut };

struct Contents
{
    juce::String page;
    bool hasPage = false;
    Take take = Take::none;
    /** The take's timing, its sample rate and length included (with a take only). */
    TakeTiming timing;
    juce::MemoryBlock flac;
};

/** What reading a state gave: its contents only when "restored". */
enum class Status { none, restored, restoredWithoutTake, damaged, otherVersion };

/** FNV-1a over a state's payload: catches one cut short or changed on the way. */
juce::uint64 checksum (const char* data, size_t size) noexcept;

/** What a FLAC stream's header says of it. */
struct FlacStreamInfo
{
    juce::uint32 sampleRate = 0;
    int channels = 0;
    /** 0 when the header does not say. */
    juce::int64 frames = 0;
};

/** The header of a FLAC stream, or nothing when flac does not start as one. */
std::optional<FlacStreamInfo> readFlacStreamInfo (const juce::MemoryBlock& flac) noexcept;

/** True when flac starts as a mono FLAC stream of exactly frames samples at sampleRate says it does:
    read from its header alone, before any decoder sees it (one without a length would be decoded whole to count). */
bool flacHeaderMatches (const juce::MemoryBlock& flac, double sampleRate, juce::int64 frames) noexcept;

/** The word loadPageState answers for a status. */
const char* statusWord (Status);

/** The bytes of a state. A take that would make it larger than maxStateBytes
    is left out and said to be (Take::leftOut). */
juce::MemoryBlock write (Contents);

struct ReadResult
{
    Status status = Status::none;
    Contents contents;
};

/** Reads bytes a host handed back: none at all (a project saved before the
    state had anything in it) are Status::none, another format's are
    otherVersion, anything truncated, changed, oversized or inconsistent is
    damaged. Never reads outside [data, data + size). */
ReadResult read (const void* data, size_t size);
} // namespace PluginState
