#include "CacheFolder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

juce::File userCacheFolderFor (const juce::String& xdgCacheHome, const juce::File& home)
{
    if (xdgCacheHome.startsWithChar ('/'))
        return juce::File (xdgCacheHome);

    return home.getChildFile (".cache");
}

juce::File openUserCacheFolder()
{
    const auto* setting = std::getenv ("XDG_CACHE_HOME");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto folder = userCacheFolderFor (juce::String::fromUTF8 (setting != nullptr ? setting : ""), home);

    if (folder.isDirectory())
        return folder;

    if (! home.isDirectory())
        return {};

    // Outermost first; the user's own folders may be links (a cache moved to
    // another disk), so existing ones are taken as they are.
    juce::Array<juce::File> missing;

    for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        missing.insert (0, f);

    for (const auto& f : missing)
        if (mkdir (f.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return {};

    return folder.isDirectory() ? folder : juce::File();
}
