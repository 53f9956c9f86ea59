#pragma once

#include "WebViewPluginAudioProcessor.h"

#include <optional>

/** The take as the page receives it: {"data":"<base64 FLAC>","mimeType":"audio/flac"},
    mono 16-bit FLAC at the take's sample rate. Empty when nothing is recorded,
    when the take was reset during the export, or when memory runs out.
    Reads the take in short locked stretches so that a running recording never
    waits more than a fraction of a millisecond. */
juce::String exportRecordingAsJson (WebViewPluginAudioProcessor& processor);

/** Frames read per hold of the recording lock while exporting. */
constexpr int exportFramesPerLock = 4096;

/** The part of the take from frame `firstFrame` on, at most `exportSecondsPerPart`
    seconds of it, as the same export text as exportRecordingAsJson. Empty when the
    take has nothing at or after that frame, and in the cases above. A page that
    follows a recording asks for what is new since its last call. */
juce::String exportRecordingPartAsJson (WebViewPluginAudioProcessor& processor, juce::int64 firstFrame);

/** The most a part holds: a bounded answer whatever frame the page names. */
constexpr int exportSecondsPerPart = 30;

/** The first frame a page names: a whole number from 0 to 2^53 (JavaScript's
    exact integers), given as a number; nothing for anything else. */
std::optional<juce::int64> exportFirstFrame (const juce::var& argument);
