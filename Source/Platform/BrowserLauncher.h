#pragma once

#include <juce_core/juce_core.h>

/** True for an absolute http or https address that a URL parser accepts. */
bool isOpenableWebAddress (const juce::String& address);

/** Hands an address, already checked with isOpenableWebAddress, to the
    desktop's default browser without waiting for it. */
void launchDefaultBrowser (const juce::String& address);
