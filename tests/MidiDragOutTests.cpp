/*
 * Checks the drag-out of MIDI files: decoding base64 with an optional data-URL prefix, the
 * file-name check, and prepare, which writes into a midi folder inside the application folder of a
 * given parent. Further tests cover the permission and link rules for both folders, the dragMidi
 * native function reached through XDG_CACHE_HOME, and the removal of old files on the first drag
 * into a folder. Each TemporaryParent test gets an empty parent folder that is removed afterwards.
 */
#include "Main.h"
#include "MidiDragOut.h"
#include "NativeFunctions.h"

#include "MidiTestData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const juce::String header = midiHeaderBase64;

/** A fresh folder standing in for the user's cache folder. */
struct TemporaryParent : testing::Test
{
    // holder is declared first, so it exists before parent takes its unique path. That path is
    // then used as a folder instead of a file.
    juce::TemporaryFile holder;
    juce::File parent = holder.getFile();

    TemporaryParent() { parent.createDirectory(); }
    ~TemporaryParent() override { parent.deleteRecursively(); }

    // The layout prepare is expected to build: parent, then the application folder, then midi.
    juce::File ours() const { return parent.getChildFile ("quorvel-transcription-plugin"); }
    juce::File folder() const { return ours().getChildFile ("midi"); }
};

mode_t modeOf (const juce::File& f)
{
    struct stat info {};
    // lstat reports a link itself, not its target. A missing path gives 0, so every mode check on
    // it fails.
    return lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode : 0;
}
} // namespace

// The prefix is removed wherever it occurs, and whitespace anywhere is skipped. The text must be
// whole standard groups of four with padding only at the end. A refused text must leave the output
// empty.
TEST (MidiData, DecodingTable)
{
    const juce::String prefix = MidiDragOut::dataUrlPrefix;
    struct Case { juce::String text; bool valid; juce::String expectedBase64; };
    const Case cases[] = {
        { header, true, header },
        { prefix + header, true, header },
        { prefix + prefix + header, true, header },             // every occurrence goes
        { header.substring (0, 8) + "\r\n" + header.substring (8), true, header }, // wrapped lines are skipped
        { " " + header + " \t", true, header },
        { "", true, "" },
        { prefix, true, "" },
        { "DATA:audio/midi;base64," + header, false, {} },      // the opening is case-sensitive
        { "data:audio/x-midi;base64," + header, false, {} },    // another media type is not removed
        { "TVRoZA", false, {} },                                // not whole groups of four
        { "TVRoZA=", false, {} },
        { "TVRoZA===", false, {} },
        { "TV=oZA==", false, {} },                              // padding inside
        { "TVRoZA==TVRo", false, {} },                          // data after the padding
        { "TVRo-A==", false, {} },                              // URL-safe alphabet is not standard base64
        { juce::String::fromUTF8 ("TVRo\xc3\xa9" "A=="), false, {} },
    };

    for (const auto& c : cases)
    {
        // The output starts as one byte, so the test sees that success and refusal both replace
        // what was there.
        juce::MemoryBlock bytes ("x", 1);
        EXPECT_EQ (MidiDragOut::decodeMidiData (c.text, bytes), c.valid) << c.text;
        EXPECT_EQ (hex (bytes), c.valid ? hex (bytesOf (c.expectedBase64)) : juce::String()) << c.text;
    }
}

// The 255 limit counts UTF-8 bytes: 128 two-byte characters are 256 bytes and are refused. Leading
// dots, tildes and inner double dots pass. Separators of either kind, control characters, empty,
// "." and ".." are refused.
TEST (MidiFileName, PlainNamesOnly)
{
    struct Case { juce::String name; bool plain; };
    const Case cases[] = {
        { "song.mid", true },
        { juce::String::fromUTF8 ("\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f \xe6\xad\x8c.mid"), true },
        { "~root", true },
        { ".hidden.mid", true },
        { "a..b.mid", true },
        { juce::String::repeatedString ("a", 255), true },
        { juce::String::repeatedString ("a", 256), false },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 128), false }, // 256 bytes
        { "", false },
        { ".", false },
        { "..", false },
        { "../song.mid", false },
        { "dir/song.mid", false },
        { "/etc/passwd", false },
        { "a\\b.mid", false },
        { "song\n.mid", false },
        { "song\x7f.mid", false },
        { "tab\t.mid", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MidiDragOut::isPlainFileName (c.name), c.plain) << c.name;
}

TEST_F (TemporaryParent, WritesTheBytesWholeIntoAPrivateFolder)
{
    const auto prepared = MidiDragOut::prepare (MidiDragOut::dataUrlPrefix + header, "take.mid", parent);
    ASSERT_EQ (prepared.answer, "ok");
    EXPECT_EQ (prepared.file, folder().getChildFile ("take.mid"));

    juce::MemoryBlock content;
    ASSERT_TRUE (prepared.file.loadFileAsData (content));
    EXPECT_EQ (hex (content), hex (bytesOf (header)));

    // Both folders must come out mode 0700.
    EXPECT_EQ (modeOf (ours()) & 0777, 0700u);
    EXPECT_EQ (modeOf (folder()) & 0777, 0700u);
    // One entry just after the first write shows the data was not left in a side file.
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
        << "no temporary file is left behind";

    // Empty data is an empty file (found by fuzzing: the empty write was undefined behaviour in JUCE).
    ASSERT_EQ (MidiDragOut::prepare ("", "empty.mid", parent).answer, "ok");
    EXPECT_TRUE (folder().getChildFile ("empty.mid").existsAsFile());
    EXPECT_EQ (folder().getChildFile ("empty.mid").getSize(), 0);

    // A second call with the same name and shorter content leaves nothing of the first.
    ASSERT_EQ (MidiDragOut::prepare ("AAE=", "take.mid", parent).answer, "ok");
    content.reset();
    ASSERT_TRUE (prepared.file.loadFileAsData (content));
    EXPECT_EQ (hex (content), hex (bytesOf ("AAE=")));
}

TEST_F (TemporaryParent, RefusalsWriteNothingAndKeepTheExistingFile)
{
    ASSERT_EQ (MidiDragOut::prepare (header, "take.mid", parent).answer, "ok");

    // Each refusal names its reason, and none of them touches the file already written.
    EXPECT_EQ (MidiDragOut::prepare ("TVRoZA", "take.mid", parent).answer, "error_invalid_midi_data");
    EXPECT_EQ (MidiDragOut::prepare (header, "", parent).answer, "error_invalid_file_name");
    EXPECT_EQ (MidiDragOut::prepare (header, "../take.mid", parent).answer, "error_invalid_file_name");
    // With both the name and the data bad, the name's error comes out.
    EXPECT_EQ (MidiDragOut::prepare ("TVRoZA", "..", parent).answer, "error_invalid_file_name") << "the name is checked first";

    juce::MemoryBlock content;
    ASSERT_TRUE (folder().getChildFile ("take.mid").loadFileAsData (content));
    EXPECT_EQ (hex (content), hex (bytesOf (header)));
    // The path-like name wrote nothing next to the midi folder either.
    EXPECT_FALSE (parent.getChildFile ("take.mid").exists());
}

TEST_F (TemporaryParent, NamesStayInsideTheFolder)
{
    // A leading tilde and non-ASCII characters stay literal in the name, inside the midi folder.
    const auto name = juce::String::fromUTF8 ("~\xc3\x9c" "bung \xe2\x9c\x93.mid");
    const auto prepared = MidiDragOut::prepare (header, name, parent);
    ASSERT_EQ (prepared.answer, "ok");
    EXPECT_EQ (prepared.file.getParentDirectory(), folder());
    EXPECT_EQ (prepared.file.getFileName(), name);
    EXPECT_TRUE (prepared.file.existsAsFile());
}

// Both of our folders, the application's and its midi folder inside, keep
// the same rules: a real folder of this user's, mode 0700, no link followed.
TEST_F (TemporaryParent, FolderSafetyRulesAtEachLevel)
{
    enum class Planted { link, plainFile, openFolder, foreignFolder };
    struct Case { const char* what; Planted planted; bool appLevel; bool accepted; };
    // At each level a link or a plain file is refused, and so is a folder owned by another user.
    // An open folder of ours is accepted and tightened to 0700.
    const Case cases[] = {
        { "a link in the application folder's place", Planted::link, true, false },
        { "a link in the midi folder's place", Planted::link, false, false },
        { "a file in the application folder's place", Planted::plainFile, true, false },
        { "a file in the midi folder's place", Planted::plainFile, false, false },
        { "an application folder open to all", Planted::openFolder, true, true },
        { "a midi folder open to all", Planted::openFolder, false, true },
        { "another user's application folder", Planted::foreignFolder, true, false },
        { "another user's midi folder", Planted::foreignFolder, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case rebuilds the parent from empty. elsewhere is a link target, so any file
        // written through a link would show up there.
        ASSERT_TRUE (parent.deleteRecursively() && parent.createDirectory());
        const auto elsewhere = parent.getChildFile ("elsewhere");
        ASSERT_TRUE (elsewhere.createDirectory());

        // For midi-level cases the application folder is created correctly first, so only the
        // lower level is planted.
        if (! c.appLevel)
        {
            ASSERT_EQ (mkdir (ours().getFullPathName().toRawUTF8(), 0700), 0);
        }

        const auto place = c.appLevel ? ours() : folder();
        const auto path = place.getFullPathName().toRawUTF8();

        if (c.planted == Planted::link)
        {
            ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), path), 0);
        }
        else if (c.planted == Planted::plainFile)
        {
            ASSERT_TRUE (place.replaceWithText ("x"));
        }
        else
        {
            // chmod after mkdir because the umask can narrow the mode that mkdir applies.
            ASSERT_TRUE (mkdir (path, 0777) == 0 && chmod (path, 0777) == 0);
        }

        // Only root can plant a folder that another user owns.
        if (c.planted == Planted::foreignFolder && (geteuid() != 0 || chown (path, 65534, 65534) != 0))
            continue;

        const auto answer = MidiDragOut::prepare (header, "take.mid", parent).answer;
        EXPECT_EQ (answer, c.accepted ? "ok" : "error_write_failed");
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0) << "nothing through a link";

        if (c.accepted)
        {
            EXPECT_EQ (modeOf (place) & 0777, 0700u) << "an open folder of ours is closed again";
            EXPECT_TRUE (folder().getChildFile ("take.mid").existsAsFile());
        }
    }
}

TEST_F (TemporaryParent, AFileThatCannotBeWrittenIsAFailure)
{
    // A folder in the file's place cannot be replaced by the file.
    ASSERT_TRUE (MidiDragOut::dragFolderIn (parent).getChildFile ("take.mid").createDirectory());
    // A directory named take.mid makes the write fail. Afterwards the folder holds just that
    // directory.
    EXPECT_EQ (MidiDragOut::prepare (header, "take.mid", parent).answer, "error_write_failed");
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (TemporaryParent, DragMidiDragsOnlyAWrittenFile)
{
    const auto savedCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    // XDG_CACHE_HOME points at the parent, so dragMidi writes where folder () looks. The old value
    // is restored at the end.
    setenv ("XDG_CACHE_HOME", parent.getFullPathName().toRawUTF8(), 1);

    WebViewPluginAudioProcessorWrapper processor;
    juce::Array<juce::File> dragged;
    // The drag callback records each file it is given and reports a started drag.
    const NativeFunctions::Context context { processor, [&] (const juce::File& f) { dragged.add (f); return true; } };
    auto dragMidi = [&] (NativeFunctions::Arguments args) { return NativeFunctions::find ("dragMidi") (context, args); };

    // The arguments are data, then name, and extra ones are ignored. A missing name is a name
    // error, and data that is not a valid base64 string is a data error. Only the two good calls
    // reach the callback, and none of them starts a recording.
    EXPECT_EQ (dragMidi ({ MidiDragOut::dataUrlPrefix + header, "a.mid" }), "ok");
    EXPECT_EQ (dragMidi ({ header, "b.mid", "ignored" }), "ok");
    EXPECT_EQ (dragMidi ({}), "error_invalid_file_name");
    EXPECT_EQ (dragMidi ({ header }), "error_invalid_file_name");
    EXPECT_EQ (dragMidi ({ "%%%", "c.mid" }), "error_invalid_midi_data");
    EXPECT_EQ (dragMidi ({ juce::var (12), "d.mid" }), "error_invalid_midi_data");

    ASSERT_EQ (dragged.size(), 2);
    EXPECT_EQ (dragged[0], folder().getChildFile ("a.mid"));
    EXPECT_EQ (dragged[1], folder().getChildFile ("b.mid"));
    EXPECT_FALSE (processor.recordingActive.load());

    // Without the user's press in the window no drag starts; the file is still written whole.
    const NativeFunctions::Context noGesture { processor, [] (const juce::File&) { return false; } };
    EXPECT_EQ (NativeFunctions::find ("dragMidi") (noGesture, { header, "e.mid" }), "error_no_drag_gesture");
    EXPECT_TRUE (folder().getChildFile ("e.mid").existsAsFile());
    EXPECT_EQ (NativeFunctions::find ("dragMidi") (noGesture, { "%%%", "f.mid" }), "error_invalid_midi_data");

    if (savedCache.isEmpty())
        unsetenv ("XDG_CACHE_HOME");
    else
        setenv ("XDG_CACHE_HOME", savedCache.toRawUTF8(), 1);
}

TEST_F (TemporaryParent, TheRunsFirstDragIntoAFolderRemovesItsOldFiles)
{
    const auto savedCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    setenv ("XDG_CACHE_HOME", parent.getFullPathName().toRawUTF8(), 1);

    const auto plant = [&] (const juce::String& name, int daysOld)
    {
        const auto f = MidiDragOut::dragFolderIn (parent).getChildFile (name);
        // Writes into the midi folder and backdates the file by the given number of days.
        EXPECT_TRUE (f.replaceWithText ("old") && f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (daysOld)));
        return f;
    };

    // Twelve old files, 30 to 41 days old. The ten newest, old 0 to old 9, are the ones expected
    // to stay.
    for (int i = 0; i < 12; ++i)
        plant ("old " + juce::String (i) + ".mid", 30 + i);

    WebViewPluginAudioProcessorWrapper processor;
    const NativeFunctions::Context context { processor, [] (const juce::File&) { return true; } };
    const auto dragMidi = NativeFunctions::find ("dragMidi");

    // Cleaned before the new file is written: the ten newest old files stay.
    EXPECT_EQ (dragMidi (context, { header, "new.mid" }), "ok");
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles, "old*"), 10);
    EXPECT_TRUE (folder().getChildFile ("old 9.mid").existsAsFile());
    EXPECT_FALSE (folder().getChildFile ("old 10.mid").exists());
    EXPECT_TRUE (folder().getChildFile ("new.mid").existsAsFile());

    // Once a run: a later drag leaves old files alone.
    const auto later = plant ("later.mid", 60);
    EXPECT_EQ (dragMidi (context, { header, "new 2.mid" }), "ok");
    EXPECT_TRUE (later.existsAsFile());

    if (savedCache.isEmpty())
        unsetenv ("XDG_CACHE_HOME");
    else
        setenv ("XDG_CACHE_HOME", savedCache.toRawUTF8(), 1);
}
