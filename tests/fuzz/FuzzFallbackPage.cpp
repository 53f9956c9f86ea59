// Any request path to the web view's resource address, as the host receives
// it (text parsed from the helper's JSON): only "/" and "/index.html" are
// answered, always with the whole page.
#include "FallbackPageProvider.h"
#include "PageText.h"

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
        static auto* instance = new Layout(); // never destroyed: the clean-up at exit uses it
        return *instance;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    auto& layout = Layout::layout();
    const auto path = pageText (std::string (reinterpret_cast<const char*> (bytes), size));
    const auto resource = FallbackPageProvider::serve (path, layout.executable, layout.root);
    const auto isRoot = path == "/" || path == "/index.html";

    if (resource.has_value() != isRoot)
        std::abort();

    if (resource.has_value() && (resource->data.size() != 11 || resource->mimeType != "text/html"))
        std::abort();

    return 0;
}
