#pragma once

#include "TakeProbe.h"
#include "WebViewPluginAudioProcessor.h"

/** The processor the plugin factory creates: the recorder plus its web editor. */
class WebViewPluginAudioProcessorWrapper : public WebViewPluginAudioProcessor
{
public:
    WebViewPluginAudioProcessorWrapper() = default;
    ~WebViewPluginAudioProcessorWrapper() override = default;

    /** A new web editor bound to this processor; the caller owns it. */
    juce::AudioProcessorEditor* createEditor() override;
    /** Always true. */
    bool hasEditor() const override;

private:
    TakeProbe takeProbe { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewPluginAudioProcessorWrapper)
};
