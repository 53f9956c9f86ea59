#pragma once

#include <juce_core/juce_core.h>

/** The origin ("scheme://host[:port]") of an address, or empty when it has none. */
juce::String originOf (const juce::String& address);

/** True when a page at callerAddress may use the native functions: its origin is
    the client page's origin or the web view's resource-provider origin. */
bool isAllowedCaller (const juce::String& callerAddress, const juce::String& clientAddress);
