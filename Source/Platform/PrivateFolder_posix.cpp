#include "PrivateFolder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

juce::File openPrivateFolder (const juce::File& parent, const juce::String& name)
{
    if (! parent.isDirectory())
        return {};

    const auto folder = parent.getChildFile (name);
    const auto path = folder.getFullPathName().toRawUTF8();

    if (mkdir (path, 0700) != 0 && errno != EEXIST)
        return {};

    // lstat, not stat: a link planted under this name by someone else must
    // never lead the files elsewhere.
    struct stat info {};

    if (lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != geteuid())
        return {};

    if ((info.st_mode & 0077) != 0 && chmod (path, 0700) != 0)
        return {};

    return folder;
}
