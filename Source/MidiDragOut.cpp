#include "MidiDragOut.h"

#include "Platform/PrivateFolder.h"

#include <cstdio>

namespace MidiDragOut
{
namespace
{
bool isBase64Letter (juce::juce_wchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isWhiteSpace (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** folder/name taken literally: getChildFile would read a leading "~" as a home folder. */
juce::File childNamed (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

/** The base64 letters without white space, or an empty text when any other
    character appears, the length is not whole groups of four, or "=" pads
    anywhere but the last one or two places. */
bool compactBase64 (const juce::String& text, juce::String& compact)
{
    juce::MemoryOutputStream letters (text.getNumBytesAsUTF8());
    int padding = 0;
    size_t count = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (isWhiteSpace (c))
            continue;

        if (c == '=')
            ++padding;
        else if (! isBase64Letter (c) || padding > 0)
            return false;

        letters.writeByte ((char) c);
        ++count;
    }

    if (count % 4 != 0 || padding > 2)
        return false;

    compact = letters.toString();
    return true;
}
} // namespace

bool decodeMidiData (const juce::String& text, juce::MemoryBlock& bytes)
{
    bytes.reset();
    juce::String compact;

    if (! compactBase64 (text.replace (dataUrlPrefix, {}), compact))
        return false;

    juce::MemoryOutputStream out (bytes, false);
    return juce::Base64::convertFromBase64 (out, compact);
}

bool isPlainFileName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.getNumBytesAsUTF8() > 255)
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }

    return true;
}

juce::File dragFolderIn (const juce::File& cache)
{
    // Under the home folder, unlike the shared temporary one, a sandboxed
    // application with access to the home folder (a Flatpak DAW) finds the file.
    return openPrivateFolder (openPrivateFolder (cache, "quorvel-transcription-plugin"), "midi");
}

bool writeWhole (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto target = childNamed (folder, name);
    const auto part = childNamed (folder, ".writing-" + juce::Uuid().toString() + ".part");
    bool written = false;

    {
        juce::FileOutputStream out (part, 16384);
        written = out.openedOk() && (bytes.isEmpty() || out.write (bytes.getData(), bytes.getSize()));
        out.flush();
        written = written && out.getStatus().wasOk();
    }

    // rename() replaces the target in one step; JUCE's move would fall back to copying.
    if (written && std::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    part.deleteFile();
    return false;
}

Prepared prepare (const juce::String& data, const juce::String& name, const juce::File& cache)
{
    if (! isPlainFileName (name))
        return { "error_invalid_file_name", {} };

    juce::MemoryBlock bytes;

    if (! decodeMidiData (data, bytes))
        return { "error_invalid_midi_data", {} };

    const auto folder = dragFolderIn (cache);

    if (folder == juce::File() || ! writeWhole (folder, name, bytes))
        return { "error_write_failed", {} };

    return { "ok", childNamed (folder, name) };
}
} // namespace MidiDragOut
