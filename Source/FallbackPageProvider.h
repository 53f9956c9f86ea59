#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The web view's resource provider: it serves the local fallback page at the
    root of the resource address ("/" or "/index.html") and nothing else. */
namespace FallbackPageProvider
{
using Resource = juce::WebBrowserComponent::Resource;

/** The fallback page's file name inside the assets folder. */
inline constexpr const char* pageFileName = "webviewplugin-gui-fallback.html";

/** The request path's key: "index.html" for "/", else the text after the first "/". */
juce::String keyOf (const juce::String& path);

/** The executable's grandparent's Resources/Assets when that folder exists, else alternative/Assets. */
juce::File assetsFolder (const juce::File& executable, const juce::File& alternative);

/** The answer for a request path, with the assets looked up from executable and alternative. */
std::optional<Resource> serve (const juce::String& path, const juce::File& executable, const juce::File& alternative);

/** The folder whose Assets child holds the installed page: the build setting
    QTP_ASSETS_DIR, absolute or relative to the executable's folder. */
juce::File installedAssetsParent (const juce::File& executable);

/** The provider as the web view calls it: the running executable and the build setting. */
std::optional<Resource> provide (const juce::String& path);

/** The origin allowed to read the answers: the client page's (scheme, host, port if any). */
juce::String allowedOrigin (const juce::String& clientAddress);
} // namespace FallbackPageProvider
