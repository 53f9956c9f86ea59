#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>

/** The audio files the user chose in the open dialog or dropped on the window.
    The page reaches them only by an opaque handle and reads them in bounded
    chunks: it can never name a path, so nothing else on the disk is readable. */
class UserAudioFiles
{
public:
    /** Largest chunk one read hands out. */
    static constexpr juce::int64 maxChunkBytes = 4 * 1024 * 1024;
    /** Files kept open at once; the oldest is let go first. */
    static constexpr size_t maxOpenFiles = 8;

    /** Opens file for the page. Answers {"handle","name","size"} as JSON, or
        "error_unreadable_file" when it is not a readable regular file. */
    juce::String add (const juce::File& file);

    /** Base64 of up to length bytes from offset of the file behind handle (fewer at
        its end, none past it). Refusals: "error_unknown_file", "error_invalid_range",
        "error_read_failed". Numbers are whole decimal texts. */
    juce::String read (const juce::String& handle, const juce::String& offset, const juce::String& length);

    /** Remembers a dropped file until the page takes it; a newer drop replaces it. */
    void setDropped (const juce::File& file);
    /** The dropped file, added as add() does, or "none" when nothing was dropped since. */
    juce::String takeDropped();

    /** True for a drop worth offering to the page: an existing regular file. */
    static bool isDroppableFile (const juce::String& path);

private:
    struct OpenFile
    {
        juce::String handle;
        std::unique_ptr<juce::FileInputStream> stream;
    };

    std::deque<OpenFile> files;
    juce::File dropped;
};
