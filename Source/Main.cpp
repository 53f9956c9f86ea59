#include "Main.h"
#include "MainComponent.h"

juce::AudioProcessorEditor* WebViewPluginAudioProcessorWrapper::createEditor()
{
    return new WebViewPluginAudioProcessorEditor (*this);
}

bool WebViewPluginAudioProcessorWrapper::hasEditor() const { return true; }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new WebViewPluginAudioProcessorWrapper();
}
