#pragma once

#include "FileDialogs.h"
#include "SinglePageBrowser.h"
#include "UserAudioFiles.h"
#include "WebViewPluginAudioProcessor.h"

/** Address of the client page the window loads; set at build time. */
extern const juce::String websiteURL;

/** The plugin's only user interface: a web view showing the client page,
    which drives the recorder through the native functions registered here. */
class WebViewPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                          public juce::FileDragAndDropTarget,
                                          public juce::DragAndDropContainer
{
public:
    explicit WebViewPluginAudioProcessorEditor (WebViewPluginAudioProcessor& processorToUse);
    ~WebViewPluginAudioProcessorEditor() override;

    /** Gives the standalone window a native title bar and centres it at 640 by 900. */
    void parentHierarchyChanged() override;
    /** Fills the editor with the look-and-feel's window background. */
    void paint (juce::Graphics&) override;
    /** Spreads the web view over the whole editor. */
    void resized() override;
    /** True when at least one dragged entry is a file: the page tells audio by its content. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    /** Offers the first dropped file to the page (takeDroppedAudioFile) and tells it with the event "audioFileDropped". */
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    WebViewPluginAudioProcessor& processorRef;

private:
    static juce::WebBrowserComponent::Options createWebViewOptions (WebViewPluginAudioProcessorEditor&);

    // Before the web view, whose native functions use them, so they outlive it.
    UserAudioFiles audioFiles;
    FileDialogs fileDialogs { audioFiles };
    SinglePageBrowser webComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewPluginAudioProcessorEditor)
};
