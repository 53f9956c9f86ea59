#include "FallbackPageProvider.h"

namespace FallbackPageProvider
{
namespace
{
/** The whole file, read afresh; nothing when it is not a readable file. */
std::optional<Resource> readPage (const juce::File& page)
{
    if (! page.existsAsFile())
        return std::nullopt;

    juce::FileInputStream stream (page);

    if (! stream.openedOk())
        return std::nullopt;

    const auto total = stream.getTotalLength();

    if (total < 0)
        return std::nullopt;

    // Bytes that a read does not deliver (the file shrank meanwhile) stay zero.
    std::vector<std::byte> bytes ((size_t) total);
    stream.setPosition (0);

    for (size_t done = 0; done < bytes.size();)
    {
        const auto chunk = (int) juce::jmin ((size_t) (1 << 20), bytes.size() - done);
        const auto got = stream.read (bytes.data() + done, chunk);

        if (got <= 0)
            break;

        done += (size_t) got;
    }

    return Resource { std::move (bytes), "text/html" };
}
} // namespace

juce::String keyOf (const juce::String& path)
{
    if (path == "/")
        return "index.html";

    const auto slash = path.indexOfChar ('/');
    return slash < 0 ? juce::String() : path.substring (slash + 1);
}

juce::File assetsFolder (const juce::File& executable, const juce::File& alternative)
{
    // The standalone build and a VST3 bundle keep Resources beside the binary's
    // folder (Contents/Resources); an LV2 bundle is one flat folder, Resources in it.
    if (executable != juce::File())
        for (const auto& base : { executable.getParentDirectory().getParentDirectory(), executable.getParentDirectory() })
            if (const auto bundled = base.getChildFile ("Resources").getChildFile ("Assets"); bundled.isDirectory())
                return bundled;

    return alternative.getChildFile ("Assets");
}

std::optional<Resource> serve (const juce::String& path, const juce::File& executable, const juce::File& alternative)
{
    if (keyOf (path) != "index.html")
        return std::nullopt;

    return readPage (assetsFolder (executable, alternative).getChildFile (pageFileName));
}

juce::File installedAssetsParent (const juce::File& executable)
{
    const juce::String setting { QTP_ASSETS_DIR };
    return juce::File::isAbsolutePath (setting) ? juce::File (setting)
                                                : executable.getParentDirectory().getChildFile (setting);
}

std::optional<Resource> provide (const juce::String& path)
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return serve (path, executable, installedAssetsParent (executable));
}

juce::String allowedOrigin (const juce::String& clientAddress)
{
    return juce::URL (clientAddress).getOrigin();
}
} // namespace FallbackPageProvider
