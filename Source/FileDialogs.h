#pragma once

#include "UserAudioFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The open and save dialogs the page asks for, one at a time. Every request
    is answered exactly once: when its dialog closes, or "cancelled" when the
    dialogs go away first (the editor closing). */
class FileDialogs
{
public:
    using Completion = std::function<void (juce::String)>;

    /** What a dialog is for. */
    enum class Purpose { openAudio, saveMidi };

    /** Shows a dialog and later calls chosen with the file picked, or an invalid File when cancelled. */
    using Chooser = std::function<void (Purpose, const juce::File& initial, std::function<void (const juce::File&)> chosen)>;

    /** Dialogs for files, opened files kept in files; chooser replaces JUCE's dialog (in tests). */
    explicit FileDialogs (UserAudioFiles& files, Chooser chooser = {});
    /** Answers a request still waiting with "cancelled". */
    ~FileDialogs();

    /** Lets the user pick an audio file; answers as UserAudioFiles::add, "cancelled" or "error_dialog_open". */
    void openAudioFile (Completion complete);

    /** Checks the page's MIDI data and name as a drag does, then lets the user pick where to save it.
        Answers "saved", "cancelled", "error_dialog_open", "error_write_failed" or a refusal of checkMidi. */
    void saveMidi (const juce::String& data, const juce::String& suggestedName, Completion complete);

    /** Closes the open dialog, answering its request with "cancelled". */
    void closeAll();

    /** "ok" with the decoded bytes, "error_invalid_file_name" or "error_invalid_midi_data". */
    static juce::String checkMidi (const juce::String& data, const juce::String& name, juce::MemoryBlock& bytes);

    /** Replaces target with bytes as a whole; "saved" or "error_write_failed". */
    static juce::String writeMidi (const juce::File& target, const juce::MemoryBlock& bytes);

private:
    struct Pending;

    void ask (Purpose, const juce::File& initial, Completion complete, std::function<juce::String (const juce::File&)> onChosen);

    UserAudioFiles& files;
    Chooser chooser;
    std::shared_ptr<Pending> pending;
    std::unique_ptr<juce::FileChooser> dialog;

    JUCE_DECLARE_NON_COPYABLE (FileDialogs)
};
