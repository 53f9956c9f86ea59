// Where the drag files live (the user's cache folder, under the home folder)
// and how the old ones go.
#include "DragFolderCleanup.h"
#include "MidiDragOut.h"
#include "Platform/CacheFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Sets an environment variable (nullptr: unsets it) for one scope. */
struct ScopedEnvironment
{
    std::string name;
    // Empty when the variable was unset, so the destructor unsets it instead of setting it to an
    // empty value.
    std::optional<std::string> saved;

    ScopedEnvironment (const char* variable, const char* value) : name (variable)
    {
        // Copied into a std::string, because setenv may reuse the storage behind the pointer
        // getenv returned.
        if (const auto* old = std::getenv (variable))
            saved = old;

        // A null value unsets the variable; otherwise it is overwritten (third argument 1).
        value != nullptr ? setenv (variable, value, 1) : unsetenv (variable);
    }

    // Nested scopes restore in reverse order, so the variable ends as it was before the outermost
    // one.
    ~ScopedEnvironment() { saved ? setenv (name.c_str(), saved->c_str(), 1) : unsetenv (name.c_str()); }
};

// TemporaryFile gives a unique, unused path; the fixture makes it a directory and removes the
// whole tree afterwards.
struct ScratchFolder : testing::Test
{
    juce::TemporaryFile holder;
    // Relies on holder being declared first, so it exists when scratch is initialised.
    juce::File scratch = holder.getFile();

    ScratchFolder() { scratch.createDirectory(); }
    ~ScratchFolder() override { scratch.deleteRecursively(); }
};

// lstat reports a link's own mode, not its target's. The result is masked to the permission and
// special bits, and is 0 when the path is missing, which never equals an expected mode.
mode_t modeOf (const juce::File& f)
{
    struct stat info {};
    return lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : 0;
}
} // namespace

// userCacheFolderFor takes the setting and the home folder. An absolute setting is used as it is
// (a non-ASCII path unchanged, a trailing slash dropped); an empty or relative one falls back to
// .cache under home.
TEST (UserCacheFolder, XdgCacheHomeOnlyWhenAbsolute)
{
    const juce::File home ("/home/ann");
    struct Case { juce::String setting; juce::String expected; };
    const Case cases[] = {
        { "/var/cache/ann", "/var/cache/ann" },
        { "/home/ann/.cache/", "/home/ann/.cache" },
        { juce::String::fromUTF8 ("/home/ann/K\xc3\xa4sh"), juce::String::fromUTF8 ("/home/ann/K\xc3\xa4sh") },
        { "", "/home/ann/.cache" },                 // unset or empty
        { "cache", "/home/ann/.cache" },            // relative: ignored
        { "./cache", "/home/ann/.cache" },
        { "~/cache", "/home/ann/.cache" },          // no shell expands it for us
    };

    for (const auto& c : cases)
        EXPECT_EQ (userCacheFolderFor (c.setting, home).getFullPathName(), c.expected) << c.setting;
}

TEST_F (ScratchFolder, MissingCacheFoldersAreMadePrivate)
{
    const auto home = scratch.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    // HOME points into the scratch folder, so every folder openUserCacheFolder makes lands there.
    const ScopedEnvironment homeVariable ("HOME", home.getFullPathName().toRawUTF8());

    {
        const ScopedEnvironment unset ("XDG_CACHE_HOME", nullptr);
        const auto cache = openUserCacheFolder();
        EXPECT_EQ (cache, home.getChildFile (".cache"));
        // A cache folder that had to be created gets owner-only rights, 0700.
        EXPECT_EQ (modeOf (cache), 0700u);
    }

    {
        // Every missing level is made; an existing one (the home) is left as it is.
        const auto deep = home.getChildFile ("a/b/cache");
        const ScopedEnvironment set ("XDG_CACHE_HOME", deep.getFullPathName().toRawUTF8());
        // The home is set to 0755 first, so the check below can tell that it was left alone.
        ASSERT_EQ (chmod (home.getFullPathName().toRawUTF8(), 0755), 0);
        EXPECT_EQ (openUserCacheFolder(), deep);

        for (const auto& made : { home.getChildFile ("a"), home.getChildFile ("a/b"), deep })
            EXPECT_EQ (modeOf (made), 0700u) << made.getFullPathName();

        EXPECT_EQ (modeOf (home), 0755u);

        // The whole way to the drag folder, created from nothing.
        const auto folder = MidiDragOut::dragFolderIn (openUserCacheFolder());
        EXPECT_EQ (folder, deep.getChildFile ("quorvel-transcription-plugin/midi"));
        EXPECT_EQ (modeOf (folder), 0700u);
    }

    {
        // A cache folder that is a link (moved to another disk by its user) is the user's choice.
        const auto moved = scratch.getChildFile ("other-disk");
        ASSERT_TRUE (moved.createDirectory());
        // home/linked points to a folder elsewhere; the drag folder has to end up inside the
        // link's target.
        ASSERT_EQ (symlink (moved.getFullPathName().toRawUTF8(), home.getChildFile ("linked").getFullPathName().toRawUTF8()), 0);
        const ScopedEnvironment set ("XDG_CACHE_HOME", home.getChildFile ("linked").getFullPathName().toRawUTF8());
        EXPECT_TRUE (MidiDragOut::dragFolderIn (openUserCacheFolder()).isDirectory());
        EXPECT_TRUE (moved.getChildFile ("quorvel-transcription-plugin/midi").isDirectory());
    }

    {
        // A cache folder that cannot be made (a file in its way) is no folder.
        ASSERT_TRUE (home.getChildFile ("blocked").replaceWithText ("x"));
        // The regular file blocked stands where a parent folder would go, so the cache folder
        // cannot be made.
        const ScopedEnvironment set ("XDG_CACHE_HOME", home.getChildFile ("blocked/cache").getFullPathName().toRawUTF8());
        // Failure is reported as a default juce::File, which prepare then turns into
        // error_write_failed.
        EXPECT_EQ (openUserCacheFolder(), juce::File());
        EXPECT_EQ (MidiDragOut::prepare ("AAE=", "a.mid", openUserCacheFolder()).answer, "error_write_failed");
    }
}

TEST (DragFolderCleanup, WhatGoes)
{
    // A fixed now, so every age below is exact.
    const auto now = juce::Time (2026, 5, 20, 12, 0);
    const auto daysAgo = [&] (double days) { return now - juce::RelativeTime::days (days); };
    // The name form the cleanup treats as half-written.
    const auto part = [] (int i) { return ".writing-" + juce::String (i) + ".part"; };

    struct Case
    {
        const char* what;
        std::vector<DragFolderCleanup::Entry> entries;
        juce::StringArray removed;
    };

    // Eleven finished files: the newest ten of them always stay.
    std::vector<DragFolderCleanup::Entry> eleven;
    // Ages of 8 to 18 days: f0 is the newest and f10 the oldest, and all are older than a week.
    for (int i = 0; i < 11; ++i)
        eleven.push_back ({ "f" + juce::String (i) + ".mid", daysAgo (8 + i) });

    auto elevenAndANewOne = eleven;
    // A file about a quarter of an hour old becomes the newest, which pushes f9 out of the ten
    // newest.
    elevenAndANewOne.push_back ({ "new.mid", daysAgo (0.01) });

    // Taken together, the cases set these expectations: finished files go only when they are both
    // older than a week and outside the ten newest; a file dated in the future counts as new;
    // half-written files go after an hour and do not count among the ten.
    const Case cases[] = {
        { "nothing", {}, {} },
        { "a few old files: the newest ten stay, whatever their age", { { "a.mid", daysAgo (30) }, { "b.mid", daysAgo (400) } }, {} },
        { "the oldest of eleven week-old files", eleven, { "f10.mid" } },
        { "a new file pushes one more old one out", elevenAndANewOne, { "f9.mid", "f10.mid" } },
        { "files younger than a week stay however many",
          [&] { std::vector<DragFolderCleanup::Entry> v; for (int i = 0; i < 30; ++i) v.push_back ({ juce::String (i), daysAgo (6.9) }); return v; }(),
          {} },
        { "a file dated in the future counts as new", [&] { auto v = eleven; v.push_back ({ "future.mid", now + juce::RelativeTime::days (3) }); return v; }(),
          { "f9.mid", "f10.mid" } },
        { "half-written files go after an hour, and do not count among the newest",
          [&] { auto v = eleven; v.push_back ({ part (1), now - juce::RelativeTime::minutes (61) }); v.push_back ({ part (2), now - juce::RelativeTime::minutes (10) }); return v; }(),
          { part (1), "f10.mid" } },
        { "a name like a half-written file's but other", { { ".writing-x.mid", daysAgo (0.1) }, { "x.part", daysAgo (0.1) } }, {} },
    };

    for (const auto& c : cases)
    {
        auto removed = DragFolderCleanup::namesToRemove (c.entries, now);
        // Both lists are sorted, so the order of removal does not matter, and they are joined into
        // one text each to compare them.
        removed.sort (false);
        auto expected = c.removed;
        expected.sort (false);
        EXPECT_EQ (removed.joinIntoString ("|"), expected.joinIntoString ("|")) << c.what;
    }
}

TEST_F (ScratchFolder, CleanupRemovesOnlyOldRegularFilesInsideTheFolder)
{
    const auto now = juce::Time::getCurrentTime();
    const auto folder = scratch.getChildFile ("midi");
    const auto outside = scratch.getChildFile ("outside.mid");
    ASSERT_TRUE (folder.createDirectory() && outside.replaceWithText ("keep"));
    ASSERT_TRUE (outside.setLastModificationTime (now - juce::RelativeTime::days (100)));

    const auto make = [&] (const juce::String& name, double daysOld)
    {
        // Built by joining path text, so each name, ~old.mid included, becomes one literal child
        // of the folder.
        const juce::File f (folder.getFullPathName() + "/" + name);
        EXPECT_TRUE (f.replaceWithText (name));
        EXPECT_TRUE (f.setLastModificationTime (now - juce::RelativeTime::days (daysOld)));
        return f;
    };

    // Ten finished files aged 1.0 to 1.9 days, the ten newest.
    for (int i = 0; i < 10; ++i)
        make ("recent " + juce::String (i) + ".mid", 1.0 + i * 0.1);

    // old.mid (9 days) and ~old.mid (10 days) are outside the newest ten and older than a week, so
    // both go.
    const auto old = make ("old.mid", 9);
    const auto tilde = make ("~old.mid", 10); // a name a shell would read as a home folder
    // Twelve hours old, past the one-hour limit for half-written files, so it goes.
    const auto stale = make (".writing-1234.part", 0.5);
    const auto oldFolder = folder.getChildFile ("old folder");
    // A folder 50 days old, and a link to a file 100 days old that lies outside the cleaned
    // folder; neither is a regular file in the folder, so both stay.
    ASSERT_TRUE (oldFolder.createDirectory() && oldFolder.setLastModificationTime (now - juce::RelativeTime::days (50)));
    const auto link = folder.getChildFile ("link.mid");
    ASSERT_EQ (symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // Exactly old.mid, ~old.mid and the stale part file.
    EXPECT_EQ (DragFolderCleanup::removeOldFiles (folder, now), 3);
    EXPECT_FALSE (old.exists());
    EXPECT_FALSE (tilde.exists());
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (oldFolder.isDirectory());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (outside.existsAsFile()) << "nothing outside the folder, nothing through a link";
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "recent*"), 10);

    EXPECT_EQ (DragFolderCleanup::removeOldFiles (folder, now), 0) << "nothing more the second time";
    // A folder that does not exist gives zero removals.
    EXPECT_EQ (DragFolderCleanup::removeOldFiles (scratch.getChildFile ("missing"), now), 0);
}
