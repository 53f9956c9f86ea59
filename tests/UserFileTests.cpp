/*
 * Tests for the user-file side: UserAudioFiles turns a chosen or dropped file into a JSON
 * description with a 32-character handle and serves base64 slices of it by handle, offset and
 * length, while FileDialogs checks MIDI data and a file name before showing a dialog and gives
 * each request exactly one answer through its completion. ScriptedChooser stands in for the
 * platform dialog: it records what was asked and keeps the callback, so a test answers later,
 * twice, or never. Offsets and lengths reach read as strings, the way the page sends them.
 */
#include "FileDialogs.h"
#include "Main.h"
#include "MidiDragOut.h"
#include "NativeFunctions.h"
#include "UserAudioFiles.h"

#include "MidiTestData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
// Used as valid MIDI data wherever a save or a check should succeed.
const juce::String header = midiHeaderBase64;

/** A fresh folder with a small file of known bytes 0, 1, 2, ... */
struct Scratch : testing::Test
{
    juce::TemporaryFile holder;
    // The temporary file's unique name is used as a directory path. The fixture's destructor body
    // runs before holder is destroyed, so the folder is already gone by then.
    juce::File folder = holder.getFile();
    juce::File audio = folder.getChildFile ("take one.wav");
    juce::MemoryBlock content;

    Scratch()
    {
        folder.createDirectory();
        for (int i = 0; i < 1000; ++i)
            content.append (&i, 1);
        audio.replaceWithData (content.getData(), content.getSize());
    }
    ~Scratch() override { folder.deleteRecursively(); }
};

juce::var parsed (const juce::String& json) { return juce::JSON::parse (json); }

/** A dialog that the test answers by hand, as a user would. */
struct ScriptedChooser
{
    int shown = 0;
    FileDialogs::Purpose purpose {};
    juce::File initial;
    std::function<void (const juce::File&)> answer;

    FileDialogs::Chooser chooser()
    {
        return [this] (FileDialogs::Purpose p, const juce::File& i, std::function<void (const juce::File&)> chosen)
        {
            ++shown;
            purpose = p;
            initial = i;
            answer = std::move (chosen);
        };
    }
};

/** Every answer a request received. */
struct Answers
{
    juce::StringArray received;
    FileDialogs::Completion completion() { return [this] (juce::String r) { received.add (r); }; }
};
} // namespace

TEST_F (Scratch, ReadsOnlyByHandleWithinBounds)
{
    UserAudioFiles files;
    const auto description = parsed (files.add (audio));
    const auto handle = description["handle"].toString();
    EXPECT_EQ (description["name"].toString(), "take one.wav");
    EXPECT_EQ ((int) description["size"], 1000);
    EXPECT_EQ (handle.length(), 32);

    // Each row is handle, offset and length as the page would send them, plus the expected base64
    // or error code.
    struct Case { juce::String handle, offset, length, expected; };
    // Base64 of content bytes [from, from + count), the reference a successful read must match
    // exactly.
    const auto slice = [&] (int from, int count) { return juce::Base64::toBase64 ((const char*) content.getData() + from, (size_t) count); };
    // A read is clamped at the end of the file: offset 990 with length 100 yields only 10 bytes,
    // and an offset at or past 1000 yields an empty string. A length of 4194304 (2^22) is allowed,
    // and one more is refused. An offset must be plain non-negative decimal digits that fit, so a
    // leading space, a fraction, an exponent, an empty string and a 16-digit value are all
    // refused. Handles match case-sensitively.
    const Case cases[] {
        { handle, "0", "1000", slice (0, 1000) },
        { handle, "990", "100", slice (990, 10) },          // fewer at the end
        { handle, "1000", "10", "" },                        // none past it
        { handle, "5000", "10", "" },
        { handle, "3", "0", "" },
        { handle, "0", "4194304", slice (0, 1000) },         // the largest chunk
        { handle, "0", "4194305", "error_invalid_range" },
        { handle, "-1", "10", "error_invalid_range" },
        { handle, "0", "-10", "error_invalid_range" },
        { handle, "1.5", "10", "error_invalid_range" },
        { handle, "1e3", "10", "error_invalid_range" },
        { handle, " 1", "10", "error_invalid_range" },
        { handle, "", "10", "error_invalid_range" },
        { handle, "9999999999999999", "10", "error_invalid_range" },
        { "", "0", "10", "error_unknown_file" },
        { handle.toUpperCase(), "0", "10", "error_unknown_file" },
        { audio.getFullPathName(), "0", "10", "error_unknown_file" }, // a path is never a handle
    };

    for (const auto& c : cases)
        EXPECT_EQ (files.read (c.handle, c.offset, c.length), c.expected) << c.handle << " " << c.offset << " " << c.length;
}

TEST_F (Scratch, KeepsTheFileTheUserChoseAndOnlyAFew)
{
    UserAudioFiles files;
    const auto first = parsed (files.add (audio))["handle"].toString();

    // The name now names another file: the reads still give the chosen one.
    audio.deleteFile();
    // After this the path holds different bytes. The expected reads show that reading by handle
    // returns the file as it was when it was added, not whatever the name now points to.
    audio.replaceWithText ("another file");
    EXPECT_EQ (bytesOf (files.read (first, "0", "4")).getSize(), 4u);
    EXPECT_EQ (files.read (first, "0", "4"), juce::Base64::toBase64 (content.getData(), 4));

    // Adding maxOpenFiles more entries pushes the first one out. The capacity is maxOpenFiles, and
    // the oldest entry goes first.
    for (size_t i = 0; i < UserAudioFiles::maxOpenFiles; ++i)
        EXPECT_TRUE (parsed (files.add (audio)).isObject());

    EXPECT_EQ (files.read (first, "0", "4"), "error_unknown_file") << "the oldest is let go";

    // Directories and missing paths are refused at add time, not at the first read.
    EXPECT_EQ (files.add (folder), "error_unreadable_file");
    EXPECT_EQ (files.add (folder.getChildFile ("missing.wav")), "error_unreadable_file");

    // Opening a named pipe would wait for a writer for ever, with the message thread.
    const auto pipe = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (files.add (pipe), "error_unreadable_file");
    EXPECT_FALSE (UserAudioFiles::isDroppableFile (pipe.getFullPathName()));
}

TEST_F (Scratch, DroppedFileIsTakenOnce)
{
    UserAudioFiles files;
    EXPECT_EQ (files.takeDropped(), "none");

    // Only the latest drop is kept, and takeDropped clears it. A second call answers "none" until
    // the next drop.
    files.setDropped (folder.getChildFile ("gone.wav"));
    files.setDropped (audio); // a newer drop replaces it
    const auto description = parsed (files.takeDropped());
    EXPECT_EQ (description["name"].toString(), "take one.wav");
    EXPECT_EQ (files.read (description["handle"].toString(), "0", "2"), juce::Base64::toBase64 (content.getData(), 2));
    EXPECT_EQ (files.takeDropped(), "none");

    EXPECT_TRUE (UserAudioFiles::isDroppableFile (audio.getFullPathName()));
    EXPECT_FALSE (UserAudioFiles::isDroppableFile (folder.getFullPathName()));
    // A bare name, a folder and an empty string are all refused, as well as the pipe in the
    // previous test.
    EXPECT_FALSE (UserAudioFiles::isDroppableFile ("take one.wav"));
    EXPECT_FALSE (UserAudioFiles::isDroppableFile (""));
}

TEST (SaveMidiChecks, AsADragChecksThem)
{
    struct Case { juce::String data, name, expected; };
    // Data may be bare base64 or carry MidiDragOut's data-URL prefix, while a different media-type
    // prefix is refused. Empty data counts as valid. Names that are empty, climb with "..", are
    // absolute, or contain a newline are refused. With both a bad name and bad data, the name
    // error wins.
    const Case cases[] {
        { header, "take.mid", "ok" },
        { MidiDragOut::dataUrlPrefix + header, "take.mid", "ok" },
        { "", "empty.mid", "ok" },
        { header, "", "error_invalid_file_name" },
        { header, "../take.mid", "error_invalid_file_name" },
        { header, "/etc/take.mid", "error_invalid_file_name" },
        { header, "a\nb.mid", "error_invalid_file_name" },
        { "TVRoZA", "take.mid", "error_invalid_midi_data" },
        { "TVRoZA", "..", "error_invalid_file_name" }, // the name first, as for a drag
        { "data:audio/x-midi;base64," + header, "take.mid", "error_invalid_midi_data" },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock bytes;
        EXPECT_EQ (FileDialogs::checkMidi (c.data, c.name, bytes), c.expected) << c.data << " " << c.name;
    }
}

TEST_F (Scratch, SaveWritesWhereTheUserChoseOrNothing)
{
    UserAudioFiles files;
    ScriptedChooser user;
    FileDialogs dialogs (files, user.chooser());
    Answers answers;

    // A refusal answers at once, without a dialog.
    dialogs.saveMidi ("TVRoZA", "take.mid", answers.completion());
    // A refused request is answered synchronously, before any dialog, so user.shown stays 0.
    EXPECT_EQ (answers.received.joinIntoString (","), "error_invalid_midi_data");
    EXPECT_EQ (user.shown, 0);

    dialogs.saveMidi (header, "Take 1.mid", answers.completion());
    ASSERT_EQ (user.shown, 1);
    EXPECT_EQ (user.purpose, FileDialogs::Purpose::saveMidi);
    EXPECT_EQ (user.initial.getFileName(), "Take 1.mid");

    // A second request while the dialog is open is refused; the first still waits.
    dialogs.openAudioFile (answers.completion());
    // Only one dialog may be pending. The second request gets error_dialog_open at once, and the
    // pending save keeps its completion.
    EXPECT_EQ (answers.received.joinIntoString (","), "error_invalid_midi_data,error_dialog_open");

    const auto target = folder.getChildFile ("chosen.mid");
    target.replaceWithText ("an older, longer file that is replaced whole");
    user.answer (target);
    user.answer (target); // a second callback is not a second answer
    // The repeated answer adds nothing, so each request completes exactly once.
    EXPECT_EQ (answers.received.joinIntoString (","), "error_invalid_midi_data,error_dialog_open,saved");
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    // The longer old content is gone entirely, and the byte-for-byte match shows no tail is left
    // over. The .part check shows no temporary file is left beside the target.
    EXPECT_EQ (hex (written), hex (bytesOf (header)));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.part"), 0);

    // Cancelled, and a place that cannot be written.
    answers.received.clear();
    dialogs.saveMidi (header, "Take 1.mid", answers.completion());
    user.answer ({});
    dialogs.saveMidi (header, "Take 1.mid", answers.completion());
    user.answer (folder.getChildFile ("no such folder").getChildFile ("x.mid"));
    dialogs.saveMidi (header, "Take 1.mid", answers.completion());
    user.answer (folder);
    // An empty File means the user cancelled. A path in a missing folder, or a folder itself,
    // fails the write instead.
    EXPECT_EQ (answers.received.joinIntoString (","), "cancelled,error_write_failed,error_write_failed");
}

TEST_F (Scratch, OpenGivesAHandleAndClosingAnswersOnce)
{
    UserAudioFiles files;
    ScriptedChooser user;
    Answers answers;

    {
        FileDialogs dialogs (files, user.chooser());
        dialogs.openAudioFile (answers.completion());
        EXPECT_EQ (user.purpose, FileDialogs::Purpose::openAudio);
        user.answer (audio);
        const auto description = parsed (answers.received[0]);
        EXPECT_EQ (description["name"].toString(), "take one.wav");
        EXPECT_EQ (files.read (description["handle"].toString(), "0", "3"), juce::Base64::toBase64 (content.getData(), 3));

        // The editor goes away with the dialog open: "cancelled", once, and a late callback says nothing.
        dialogs.openAudioFile (answers.completion());
    }
    // Destroying FileDialogs with a dialog still pending answers that request "cancelled". The
    // chooser's kept callback may still fire afterwards, and must then add nothing.
    EXPECT_EQ (answers.received.size(), 2);
    EXPECT_EQ (answers.received[1], "cancelled");
    user.answer (audio);
    EXPECT_EQ (answers.received.size(), 2);
}

TEST (FileFunctions, WithoutFilesOrDialogs)
{
    WebViewPluginAudioProcessorWrapper processor;
    const NativeFunctions::Context context { processor, {} };
    // With no UserAudioFiles behind the context, a read finds no file and nothing has been
    // dropped.
    EXPECT_EQ (NativeFunctions::find ("readAudioFile") (context, { "x", 0, 10 }), "error_unknown_file");
    EXPECT_EQ (NativeFunctions::find ("takeDroppedAudioFile") (context, {}), "none");

    juce::StringArray answers;
    // Every asynchronous entry answers error_no_dialogs when no dialogs exist. The expected string
    // holds two answers, one for each entry the table is expected to have.
    for (const auto& entry : NativeFunctions::asyncTable())
        entry.body (context, {}, [&] (juce::String r) { answers.add (r); });
    EXPECT_EQ (answers.joinIntoString (","), "error_no_dialogs,error_no_dialogs");
}
