/*
 * Tests FallbackPageProvider::serve, which answers a request path with the fallback page read from
 * an assets folder near the executable or from an alternative folder, and also tests allowedOrigin
 * and keyOf. The AssetFolders fixture builds an installed layout inside a temporary folder, with a
 * bundled page and an alternative page of different content, so each test can tell which one was
 * served. served() expects a text/html result and returns it as text. The cases cover which paths
 * are accepted, empty and large binary pages, the lv2 layout, when the alternative folder is used,
 * and pages that are folders or unreadable.
 */
#include "FallbackPageProvider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using FallbackPageProvider::serve;

/** An installed layout: app/bin/program beside app/Resources/Assets, and an
    alternative folder alt/Assets, each with its own page. */
struct AssetFolders : testing::Test
{
    juce::TemporaryFile holder;
    juce::File root = holder.getFile();
    // Never created; serve is only given its path, and the test expects the page in
    // Resources/Assets under the folder above bin.
    juce::File executable = root.getChildFile ("app/bin/program");
    juce::File bundled = root.getChildFile ("app/Resources/Assets");
    // The folder that holds Assets, not Assets itself.
    juce::File alternative = root.getChildFile ("alt");

    AssetFolders()
    {
        bundled.createDirectory();
        alternative.getChildFile ("Assets").createDirectory();
        bundled.getChildFile (FallbackPageProvider::pageFileName).replaceWithText ("<p>bundled</p>");
        alternative.getChildFile ("Assets").getChildFile (FallbackPageProvider::pageFileName).replaceWithText ("<p>alternative</p>");
    }

    ~AssetFolders() override { root.deleteRecursively(); }

    juce::String served (const juce::String& path) const
    {
        const auto resource = serve (path, executable, alternative);
        EXPECT_TRUE (resource.has_value()) << path;
        if (! resource.has_value())
            return "(nothing)";
        EXPECT_EQ (resource->mimeType, "text/html");
        // The bytes are read as UTF-8 with an explicit length, so the whole page is compared.
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), (int) resource->data.size());
    }
};
} // namespace

TEST_F (AssetFolders, ServesTheRootPageOnly)
{
    EXPECT_EQ (served ("/"), "<p>bundled</p>");
    EXPECT_EQ (served ("/index.html"), "<p>bundled</p>");

    // Only / and /index.html are answered. Case changes, a trailing or doubled slash, a query, a
    // missing leading slash and .. are all refused.
    for (const auto* path : { "/index.htm", "/favicon.ico", "/index.html/", "//index.html", "/INDEX.HTML", "",
                              "index.html", "/assets/app.js", "/../index.html", "/index.html?x=1", "/ " })
        EXPECT_FALSE (serve (path, executable, alternative).has_value()) << path;
}

TEST_F (AssetFolders, ReadsTheFileAfreshAndWhole)
{
    const auto page = bundled.getChildFile (FallbackPageProvider::pageFileName);

    ASSERT_TRUE (page.replaceWithText (""));
    const auto empty = serve ("/", executable, alternative);
    ASSERT_TRUE (empty.has_value());
    EXPECT_TRUE (empty->data.empty());
    EXPECT_EQ (empty->mimeType, "text/html");

    // Three MiB of bytes that include NULs and high bytes; the page has to come back whole and
    // unchanged.
    juce::MemoryBlock binary (3 << 20);
    for (size_t i = 0; i < binary.getSize(); ++i)
        binary[i] = (char) (i * 7 % 256); // NULs and bytes above 0x7f included
    ASSERT_TRUE (page.replaceWithData (binary.getData(), binary.getSize()));
    const auto large = serve ("/", executable, alternative);
    ASSERT_TRUE (large.has_value());
    ASSERT_EQ (large->data.size(), binary.getSize());
    EXPECT_EQ (std::memcmp (large->data.data(), binary.getData(), binary.getSize()), 0);
}

TEST_F (AssetFolders, InsideAnLv2Bundle)
{
    // The plugin's binary and Resources/Assets side by side in one folder.
    const auto lv2 = root.getChildFile ("plugin.lv2");
    lv2.getChildFile ("Resources/Assets").createDirectory();
    lv2.getChildFile ("Resources/Assets").getChildFile (FallbackPageProvider::pageFileName).replaceWithText ("<p>lv2</p>");
    // Here Resources/Assets sits in the binary's own folder, not in the folder above it.
    const auto resource = serve ("/", lv2.getChildFile ("plugin.so"), alternative);
    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), (int) resource->data.size()), "<p>lv2</p>");
}

TEST_F (AssetFolders, TheAlternativeOnlyWhenTheBundledFolderIsMissing)
{
    // The bundled folder still exists, so its missing page means no answer at all.
    bundled.getChildFile (FallbackPageProvider::pageFileName).deleteFile();
    EXPECT_FALSE (serve ("/", executable, alternative).has_value()) << "the alternative is not consulted";

    bundled.deleteRecursively();
    EXPECT_EQ (served ("/"), "<p>alternative</p>");

    alternative.deleteRecursively();
    EXPECT_FALSE (serve ("/", executable, alternative).has_value());
    // Empty paths for both folders give nothing.
    EXPECT_FALSE (serve ("/", {}, {}).has_value());
}

TEST_F (AssetFolders, AFolderInThePagesPlaceServesNothing)
{
    const auto page = bundled.getChildFile (FallbackPageProvider::pageFileName);
    ASSERT_TRUE (page.deleteFile());
    // A folder named like the page, where the page file should be.
    ASSERT_TRUE (page.createDirectory());
    EXPECT_FALSE (serve ("/", executable, alternative).has_value());
}

TEST_F (AssetFolders, AnUnreadablePageServesNothing)
{
    // As root, mode 0 does not stop reading, so the case would prove nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";

    const auto page = bundled.getChildFile (FallbackPageProvider::pageFileName);
    ASSERT_EQ (chmod (page.getFullPathName().toRawUTF8(), 0), 0);
    EXPECT_FALSE (serve ("/", executable, alternative).has_value());
}

TEST (FallbackPageOrigin, SchemeHostAndPortOnly)
{
    struct Case { const char* client; const char* origin; };
    const Case cases[] = {
        { "https://app.quorvel.example/client", "https://app.quorvel.example" },
        { "https://app.quorvel.example", "https://app.quorvel.example" },
        { "http://127.0.0.1:8517/client", "http://127.0.0.1:8517" },
        { "https://app.quorvel.example:8443/a/b?c=d", "https://app.quorvel.example:8443" },
    };

    // Only scheme, host and port are kept; path and query are dropped.
    for (const auto& c : cases)
        EXPECT_EQ (FallbackPageProvider::allowedOrigin (c.client), c.origin) << c.client;
}

TEST (FallbackPageKey, RootAndPathAfterTheFirstSlash)
{
    // / maps to index.html, and only the first slash is removed. A path without a leading slash
    // gives an empty key.
    EXPECT_EQ (FallbackPageProvider::keyOf ("/"), "index.html");
    EXPECT_EQ (FallbackPageProvider::keyOf ("/assets/app.js"), "assets/app.js");
    EXPECT_EQ (FallbackPageProvider::keyOf ("//index.html"), "/index.html");
    EXPECT_EQ (FallbackPageProvider::keyOf ("index.html"), "");
}
