#pragma once

#include <juce_core/juce_core.h>

/** A folder only this user can enter: parent/name, created with mode 0700
    when missing. An existing one is used only when it is a real folder (not a
    link) owned by this user; other permission bits on it are taken away.
    Returns an invalid File when that cannot be had. */
juce::File openPrivateFolder (const juce::File& parent, const juce::String& name);
