#pragma once

#include <juce_core/juce_core.h>

/** A text that identifies this machine to the client page, the same on every
    call and across runs, with no "-" in it; empty when none can be read. */
juce::String readMachineIdentifier();
