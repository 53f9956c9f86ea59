/*
 * Keeps up to eight open streams for files the user picked, each behind a random handle. add()
 * checks and opens a file and answers its JSON description. read() finds a stream by its handle,
 * checks the decimal range texts and answers Base64. takeDropped() passes the one pending drop to
 * add().
 */
#include "UserAudioFiles.h"

#include <filesystem>

namespace
{
/** True only for a regular file: opening a named pipe or a device would block or never end. */
bool isRegularFile (const juce::File& file)
{
    // The error_code overload reports failure as false instead of throwing, so a missing or
    // unreachable path counts as not regular.
    std::error_code error;
    return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error);
}

/** A whole decimal number of at most 15 digits (exact in the page's doubles), or -1. */
juce::int64 wholeNumber (const juce::String& text)
{
    // Digits only, so signs, spaces and decimal points are refused; fifteen digits stay below
    // 2^53.
    if (text.isEmpty() || text.length() > 15 || ! text.containsOnly ("0123456789"))
        return -1;

    return text.getLargeIntValue();
}

juce::String describe (const juce::String& handle, const juce::File& file, juce::int64 size)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("handle", handle);
    object->setProperty ("name", file.getFileName());
    object->setProperty ("size", size);
    return juce::JSON::toString (juce::var (object), true);
}
} // namespace

juce::String UserAudioFiles::add (const juce::File& file)
{
    if (! isRegularFile (file))
        return "error_unreadable_file";

    // The stream keeps the file the user chose, even if its name is given to another file later.
    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
        return "error_unreadable_file";

    const auto size = stream->getTotalLength();
    const auto handle = juce::Uuid().toString();

    // At the limit the oldest stream is closed, and its handle then answers error_unknown_file.
    if (files.size() >= maxOpenFiles)
        files.pop_front();

    files.push_back ({ handle, std::move (stream) });
    return describe (handle, file, size);
}

juce::String UserAudioFiles::read (const juce::String& handle, const juce::String& offsetText, const juce::String& lengthText)
{
    auto found = std::find_if (files.begin(), files.end(), [&] (const OpenFile& f) { return f.handle == handle; });

    if (handle.isEmpty() || found == files.end())
        return "error_unknown_file";

    const auto offset = wholeNumber (offsetText);
    const auto length = wholeNumber (lengthText);

    if (offset < 0 || length < 0 || length > maxChunkBytes)
        return "error_invalid_range";

    auto& stream = *found->stream;
    // Past the end nothing is available. A 1000-byte file read at offset 900 with length 4096
    // gives 100 bytes; at offset 2000 it gives none, with no read at all.
    const auto available = juce::jmax ((juce::int64) 0, stream.getTotalLength() - offset);
    const auto wanted = (size_t) juce::jmin (length, available);
    juce::MemoryBlock bytes (wanted);

    if (wanted > 0 && (! stream.setPosition (offset) || stream.read (bytes.getData(), wanted) != (int) wanted))
        return "error_read_failed";

    return juce::Base64::toBase64 (bytes.getData(), wanted);
}

void UserAudioFiles::setDropped (const juce::File& file) { dropped = file; }

juce::String UserAudioFiles::takeDropped()
{
    if (dropped == juce::File())
        return "none";

    // Cleared before add(), so a drop that fails to open is still used up.
    const auto file = std::exchange (dropped, juce::File());
    return add (file);
}

bool UserAudioFiles::isDroppableFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && isRegularFile (juce::File (path));
}
