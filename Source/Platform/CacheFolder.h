#pragma once

#include <juce_core/juce_core.h>

/** Where this user's cached files go, as the XDG base directory rules say:
    xdgCacheHome when it is an absolute path, otherwise home/.cache (an unset,
    empty or relative setting is ignored). */
juce::File userCacheFolderFor (const juce::String& xdgCacheHome, const juce::File& home);

/** This user's cache folder for the running process's environment, created
    when missing with mode 0700 for each folder made (home itself must exist).
    An invalid File when it cannot be had. */
juce::File openUserCacheFolder();
