// Any request path to the web view's resource address: only "/" and
// "/index.html" are answered, always with the whole page.
#include "FallbackPageProvider.h"

#include <cstdlib>

namespace
{
struct Layout
{
    juce::File root = juce::File::createTempFile ("page-fuzz");
    juce::File executable = root.getChildFile ("app/bin/program");
    juce::File page = root.getChildFile ("app/Resources/Assets").getChildFile (FallbackPageProvider::pageFileName);

    Layout()
    {
        page.getParentDirectory().createDirectory();
        page.replaceWithText ("<p>page</p>");
        std::atexit ([] { layout().root.deleteRecursively(); });
    }

    static Layout& layout()
    {
        static Layout instance;
        return instance;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    auto& layout = Layout::layout();
    const auto path = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size);
    const auto resource = FallbackPageProvider::serve (path, layout.executable, layout.root);
    const auto isRoot = path == "/" || path == "/index.html";

    if (resource.has_value() != isRoot)
        std::abort();

    if (resource.has_value() && (resource->data.size() != 11 || resource->mimeType != "text/html"))
        std::abort();

    return 0;
}
