#include "DragFolderCleanup.h"

#include <algorithm>

namespace DragFolderCleanup
{
bool isPartialName (const juce::String& name)
{
    return name.startsWith (".writing-") && name.endsWith (".part");
}

juce::StringArray namesToRemove (std::vector<Entry> entries, juce::Time now)
{
    // Newest first; files dated in the future (a clock set back) count as new.
    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.modified > b.modified; });

    juce::StringArray names;
    int finished = 0;

    for (const auto& entry : entries)
    {
        const auto age = now - entry.modified;

        if (isPartialName (entry.name))
        {
            if (age > partialKeptFor)
                names.add (entry.name);
        }
        else if (++finished > newestKept && age > keptFor)
        {
            names.add (entry.name);
        }
    }

    return names;
}

int removeOldFiles (const juce::File& folder, juce::Time now)
{
    if (! folder.isDirectory())
        return 0;

    std::vector<Entry> entries;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        if (! f.isSymbolicLink())
            entries.push_back ({ f.getFileName(), f.getLastModificationTime() });

    int removed = 0;

    for (const auto& name : namesToRemove (std::move (entries), now))
    {
        // Taken literally: getChildFile would read a leading "~" as a home folder.
        const juce::File f (folder.getFullPathName() + juce::File::getSeparatorString() + name);

        if (f.existsAsFile() && ! f.isSymbolicLink() && f.deleteFile())
            ++removed;
    }

    return removed;
}
} // namespace DragFolderCleanup
