#pragma once

#include <juce_core/juce_core.h>

/** Starts following the user's presses of mouse button 1 anywhere on the
    desktop, so that a later drag knows where its press went down; call when an
    editor is created (calling again does nothing more). */
void followPressesForExternalFileDrag();

/** Starts dragging one file out of the application, offered for copying only,
    during the mouse gesture that is in progress: only during a press of button
    1 that went down over one of the application's own top-level windows (the
    web view inside them included) while the pointer is still over one, never
    for a press that began over another application. Returns at once; the drop
    happens later on the message thread. False, with nothing started and a drag
    in progress left alone, when there is no such gesture or no drag could
    start. */
bool startExternalFileDrag (const juce::File& file);
