#pragma once

#include "WebViewPluginAudioProcessor.h"

/** The take as the page receives it: {"data":"<base64 FLAC>","mimeType":"audio/flac"},
    mono 16-bit FLAC at the take's sample rate. Empty when nothing is recorded,
    when the take was reset during the export, or when memory runs out.
    Reads the take in short locked stretches so that a running recording never
    waits more than a fraction of a millisecond. */
juce::String exportRecordingAsJson (WebViewPluginAudioProcessor& processor);

/** Frames read per hold of the recording lock while exporting. */
constexpr int exportFramesPerLock = 4096;
