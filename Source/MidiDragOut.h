#pragma once

#include <juce_core/juce_core.h>

/** The files behind a MIDI drag-out: the page hands over base64 data and a
    file name; the file is written whole into a private folder of this
    application before any drag offers it. */
namespace MidiDragOut
{
/** The data-URL opening that the page may put before the base64 text. */
inline constexpr const char* dataUrlPrefix = "data:audio/midi;base64,";

/** Decodes the page's MIDI data: every data-URL opening removed, white space
    skipped, then strict standard base64. False (and no bytes) when it is not. */
bool decodeMidiData (const juce::String& text, juce::MemoryBlock& bytes);

/** True for a name that stays inside its folder and that file systems take:
    not empty, not "." or "..", no "/" or "\\", no control characters, at most 255 UTF-8 bytes. */
bool isPlainFileName (const juce::String& name);

/** This application's private folder for dragged files inside the user's
    cache folder: cache/quorvel-transcription-plugin/midi, each level created
    when missing and only ever a real folder of this user's with mode 0700.
    An invalid File when it cannot be had safely. */
juce::File dragFolderIn (const juce::File& cache);

/** Replaces folder/name with bytes as a whole: written to a hidden temporary
    file in the same folder, then renamed into place. False when that failed. */
bool writeWhole (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes);

/** Outcome of preparing a drag: the page's answer, and the file when it is ready. */
struct Prepared
{
    juce::String answer;
    juce::File file;
};

/** Checks the page's arguments and writes the file into the drag folder inside
    the user's cache folder. The answer is "ok" with the file, or a refusal text. */
Prepared prepare (const juce::String& data, const juce::String& name, const juce::File& cache);
} // namespace MidiDragOut
