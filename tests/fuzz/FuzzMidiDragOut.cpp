// What the page controls in a MIDI drag: the data text and the file name.
// Whatever they are, the answer is one of the four texts, nothing is written
// outside the drag folder, and an "ok" file holds exactly the decoded bytes.
#include "MidiDragOut.h"
#include "PageText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

namespace
{
const juce::File& scratch()
{
    // Never destroyed, so that the clean-up at exit can still use it.
    static const auto* folder = []
    {
        auto* f = new juce::File (juce::File::createTempFile ("midi-fuzz"));
        f->createDirectory();
        std::atexit ([] { scratch().deleteRecursively(); });
        return f;
    }();
    return *folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider input (bytes, size);
    const auto usePrefix = input.ConsumeBool();
    const auto data = input.ConsumeRandomLengthString();
    const auto name = input.ConsumeRemainingBytesAsString();

    // Mostly base64-like data, as a page sends: the bytes as letters of the
    // base64 alphabet and white space, or as any text.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n";
    std::string base64Like;
    for (const auto byte : data)
        base64Like += letters[(unsigned char) byte % (sizeof (letters) - 1)];

    const auto dataText = juce::String (usePrefix ? MidiDragOut::dataUrlPrefix : "")
                          + (data.size() % 5 == 0 ? pageText (data) : juce::String (base64Like));
    const auto nameText = pageText (name);
    const auto prepared = MidiDragOut::prepare (dataText, nameText, scratch());

    if (prepared.answer == "ok")
    {
        juce::MemoryBlock expected, written;
        if (! MidiDragOut::decodeMidiData (dataText, expected) || ! prepared.file.loadFileAsData (written)
            || written.getSize() != expected.getSize()
            || (expected.getSize() > 0 && std::memcmp (written.getData(), expected.getData(), expected.getSize()) != 0)
            || prepared.file.getParentDirectory() != MidiDragOut::dragFolderIn (scratch()))
            std::abort();
        prepared.file.deleteFile();
    }
    else if (prepared.answer != "error_invalid_file_name" && prepared.answer != "error_invalid_midi_data"
             && prepared.answer != "error_write_failed")
    {
        std::abort();
    }

    // Nothing but the drag folder ever appears beside it.
    if (scratch().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") > 1)
        std::abort();

    return 0;
}
