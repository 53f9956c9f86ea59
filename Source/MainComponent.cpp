#include "MainComponent.h"
#include "FallbackPageProvider.h"
#include "NativeFunctions.h"
#include "Platform/ExternalFileDrag.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

const juce::String websiteURL { QTP_CLIENT_URL };

namespace
{
constexpr int editorWidth = 640;
constexpr int editorHeight = 900;
} // namespace

juce::WebBrowserComponent::Options WebViewPluginAudioProcessorEditor::createWebViewOptions (WebViewPluginAudioProcessorEditor& editor)
{
    using Options = juce::WebBrowserComponent::Options;

    auto options = Options {}
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2 {}
                                     .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)))
        .withNativeIntegrationEnabled();

    const NativeFunctions::Context context { editor.processorRef,
                                             [] (const juce::File& file) { return startExternalFileDrag (file); },
                                             &editor.audioFiles, &editor.fileDialogs };

    return NativeFunctions::addTo (options, context,
                                   [] { return juce::WebBrowserComponent::getNativeFunctionCallerURL(); },
                                   websiteURL)
        .withResourceProvider ([] (const juce::String& path) { return FallbackPageProvider::provide (path); },
                               FallbackPageProvider::allowedOrigin (websiteURL));
}

WebViewPluginAudioProcessorEditor::WebViewPluginAudioProcessorEditor (WebViewPluginAudioProcessor& processorToUse)
    : AudioProcessorEditor (processorToUse),
      processorRef (processorToUse),
      webComponent (createWebViewOptions (*this))
{
    // A drag may start only from a press that went down in our window; presses are followed from now on.
    followPressesForExternalFileDrag();
    addAndMakeVisible (webComponent);
    webComponent.goToURL (websiteURL);
    setSize (editorWidth, editorHeight);

    if (juce::JUCEApplicationBase::isStandaloneApp())
        if (auto* holder = juce::StandalonePluginHolder::getInstance())
            holder->getMuteInputValue().setValue (false);
}

WebViewPluginAudioProcessorEditor::~WebViewPluginAudioProcessorEditor()
{
    // A dialog's request is answered while the web view that carries the answer still exists.
    fileDialogs.closeAll();
}

void WebViewPluginAudioProcessorEditor::parentHierarchyChanged()
{
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        return;

    auto* window = dynamic_cast<juce::DocumentWindow*> (getTopLevelComponent());

    if (window == nullptr)
        return;

    window->setUsingNativeTitleBar (true);
    const auto border = window->getContentComponentBorder();
    window->setSize (editorWidth + border.getLeftAndRight(), editorHeight + border.getTopAndBottom());
    window->centreWithSize (editorWidth, editorHeight);
}

void WebViewPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto& laf = getLookAndFeel();
    const auto colour = laf.isColourSpecified (juce::ResizableWindow::backgroundColourId)
                            ? laf.findColour (juce::ResizableWindow::backgroundColourId)
                            : juce::Colours::black;
    g.fillAll (colour);
}

void WebViewPluginAudioProcessorEditor::resized()
{
    webComponent.setBounds (getLocalBounds());
}

bool WebViewPluginAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& file : files)
        if (UserAudioFiles::isDroppableFile (file))
            return true;

    return false;
}

void WebViewPluginAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& file : files)
    {
        if (UserAudioFiles::isDroppableFile (file))
        {
            // The event carries nothing: the page asks for the file through a call, which checks its origin.
            audioFiles.setDropped (juce::File (file));
            webComponent.emitEventIfBrowserIsVisible ("audioFileDropped", juce::var());
            return;
        }
    }
}
