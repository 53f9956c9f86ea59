#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** A text as the web view's bridge can deliver it: JUCE's JSON parser makes
    every string of whole code points (lone surrogates included, NUL never),
    so the fuzzer's bytes are read three at a time as code points below 0x20000.
    (JUCE itself reads past the end of a String made from cut-off UTF-8, so
    raw bytes would only find that.) */
inline juce::String pageText (const std::string& bytes)
{
    juce::MemoryOutputStream utf8;

    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        juce::juce_wchar c = (unsigned char) bytes[i];
        if (i + 1 < bytes.size()) c |= (juce::juce_wchar) (unsigned char) bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) c |= (juce::juce_wchar) ((unsigned char) bytes[i + 2] & 1) << 16;

        if (c != 0)
            utf8.appendUTF8Char (c);
    }

    return juce::String::fromUTF8 (static_cast<const char*> (utf8.getData()), (int) utf8.getDataSize());
}
