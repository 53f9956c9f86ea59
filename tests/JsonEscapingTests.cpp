// Every native function's answer reaches the page through JUCE's JSON writer,
// which this project patches to write plain runs at once; its output must stay
// exactly what JSON and the page expect.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST (JsonEscaping, StringsComeOutExactlyAsBefore)
{
    struct Case { juce::String text; const char* utf8; const char* ascii; };
    const Case cases[] = {
        { "", "\"\"", "\"\"" },
        { "plain base64+/=", "\"plain base64+/=\"", "\"plain base64+/=\"" },
        { "q\"b\\s/'", "\"q\\\"b\\\\s/'\"", "\"q\\\"b\\\\s/'\"" },
        { "\b\f\t\r\n\x01\x1f\x7f", "\"\\b\\f\\t\\r\\n\\u0001\\u001f\x7f\"", "\"\\b\\f\\t\\r\\n\\u0001\\u001f\x7f\"" },
        { juce::String::fromUTF8 ("\xc3\x9c" "bung \xe2\x9c\x93 \xf0\x9f\x8e\xb9"),
          "\"\xc3\x9c" "bung \xe2\x9c\x93 \xf0\x9f\x8e\xb9\"", "\"\\u00dcbung \\u2713 \\ud83c\\udfb9\"" },
    };

    using Options = juce::JSON::FormatOptions;
    const auto utf8 = Options{}.withSpacing (juce::JSON::Spacing::none).withEncoding (juce::JSON::Encoding::utf8);
    const auto ascii = utf8.withEncoding (juce::JSON::Encoding::ascii);

    for (const auto& c : cases)
    {
        EXPECT_EQ (juce::JSON::toString (c.text, utf8), juce::String::fromUTF8 (c.utf8)) << c.utf8;
        EXPECT_EQ (juce::JSON::toString (c.text, ascii), juce::String (c.ascii)) << c.ascii;
        // The round trip uses the default options, so parsing must also undo those.
        EXPECT_EQ (juce::JSON::fromString (juce::JSON::toString (c.text)), juce::var (c.text)) << "round trip";
    }
}

TEST (JsonEscaping, ALongTextInsideAnObject)
{
    // 7 * 2^20 = 7340032 plain characters, then a quoted word. Only its two quotes need escaping,
    // so a long plain run must be copied whole and intact.
    const auto text = juce::String::repeatedString ("AbC+/0=", 1 << 20) + "\"end\"";
    auto* object = new juce::DynamicObject();
    object->setProperty ("result", text);
    const auto json = juce::JSON::toString (juce::var (object), true);
    // On failure only the last 40 characters are printed, not the whole megabytes.
    EXPECT_TRUE (json == "{\"result\": \"" + text.replace ("\"", "\\\"") + "\"}") << json.getLastCharacters (40);
}
