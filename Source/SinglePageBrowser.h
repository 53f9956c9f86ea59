#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The web view that shows the client page. Every navigation decision of the
    web view is made here. */
class SinglePageBrowser : public juce::WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;
    ~SinglePageBrowser() override;

    /** Allows every navigation: the page's links, redirects and blank pages. */
    bool pageAboutToLoad (const juce::String& newURL) override;
};
