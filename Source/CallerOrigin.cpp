#include "CallerOrigin.h"

juce::String originOf (const juce::String& address)
{
    const juce::URL url (address);

    if (url.getScheme().isEmpty() || url.getDomain().isEmpty() || ! address.startsWith (url.getScheme() + "://"))
        return {};

    return url.getOrigin();
}

bool isAllowedCaller (const juce::String& callerAddress, const juce::String& clientAddress)
{
    static const juce::String resourceProviderOrigin { "juce://juce.backend" };
    const auto origin = originOf (callerAddress);

    return origin.isNotEmpty() && (origin == originOf (clientAddress) || origin == resourceProviderOrigin);
}
