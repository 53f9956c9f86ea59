#include "CallerOrigin.h"

juce::String originOf (const juce::String& address)
{
    const juce::URL url (address);
    const auto scheme = url.getScheme();

    // Only "scheme://host..." has an origin; "https:///path" names no host.
    if (scheme.isEmpty() || url.getDomain().isEmpty() || ! address.startsWith (scheme + "://")
        || address[scheme.length() + 3] == '/')
        return {};

    return url.getOrigin();
}

bool isAllowedCaller (const juce::String& callerAddress, const juce::String& clientAddress)
{
    static const juce::String resourceProviderOrigin { "juce://juce.backend" };
    const auto origin = originOf (callerAddress);

    return origin.isNotEmpty() && (origin == originOf (clientAddress) || origin == resourceProviderOrigin);
}
