#pragma once

#include <juce_core/juce_core.h>

/** Starts dragging one file out of the application, offered for copying only,
    during the mouse gesture that is in progress (button 1 held anywhere in the
    application's windows, the web view's included). Returns at once; the drop
    happens later on the message thread. False when no drag could start. */
bool startExternalFileDrag (const juce::File& file);
