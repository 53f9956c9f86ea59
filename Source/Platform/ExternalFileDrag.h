#pragma once

#include <juce_core/juce_core.h>

/** Starts dragging one file out of the application, offered for copying only,
    during the mouse gesture that is in progress: only while button 1 is held
    with the pointer over one of the application's own top-level windows (the
    web view inside them included), never for a press over another
    application. Returns at once; the drop happens later on the message
    thread. False, with nothing started and a drag in progress left alone,
    when there is no such gesture or no drag could start. */
bool startExternalFileDrag (const juce::File& file);
