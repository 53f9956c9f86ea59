#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The drag folder lives under the home folder and survives reboots, so its
    old files are removed once a run, before the first new one is written. A
    DAW may read a dropped file long after the drop (some keep only its path),
    so the newest files stay whatever their age. */
namespace DragFolderCleanup
{
/** Files younger than this always stay. */
inline const juce::RelativeTime keptFor = juce::RelativeTime::days (7);

/** This many of the newest finished files stay, however old. */
inline constexpr int newestKept = 10;

/** A half-written file (a crash between write and rename) older than this goes. */
inline const juce::RelativeTime partialKeptFor = juce::RelativeTime::hours (1);

/** A regular file in the folder, as the clean-up sees it. */
struct Entry
{
    juce::String name;
    juce::Time modified;
};

/** True for the name of a file still being written (see MidiDragOut::writeWhole). */
bool isPartialName (const juce::String& name);

/** The names among entries that the clean-up removes at time now. */
juce::StringArray namesToRemove (std::vector<Entry> entries, juce::Time now);

/** Removes those files from folder: only regular files directly inside it,
    never links or folders. Returns how many were removed. */
int removeOldFiles (const juce::File& folder, juce::Time now);
} // namespace DragFolderCleanup
