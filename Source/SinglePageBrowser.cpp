/*
 * Defines the destructor and a navigation hook that allows every URL.
 */
#include "SinglePageBrowser.h"

SinglePageBrowser::~SinglePageBrowser() = default;

bool SinglePageBrowser::pageAboutToLoad (const juce::String&)
{
    return true;
}
