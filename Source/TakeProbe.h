#pragma once

#include "WebViewPluginAudioProcessor.h"

/** Lets the end-to-end tests read the take in hosts that show no editor (a
    DAW's headless host), in development builds only. When the environment
    variable QTP_TAKE_PROBE_DIR names a folder, the processor records from its
    creation, and on its deletion writes its take there as the page gets it
    (getRecordedAudio's text) in take-<process>-<serial>.json, the serial
    counting the processors this process made. Any other build compiles it
    to nothing. */
class TakeProbe
{
public:
    explicit TakeProbe (WebViewPluginAudioProcessor&);
    ~TakeProbe();

private:
    WebViewPluginAudioProcessor& processor;
    juce::File file;

    JUCE_DECLARE_NON_COPYABLE (TakeProbe)
};
