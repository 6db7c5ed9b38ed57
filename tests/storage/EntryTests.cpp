/*
 * Checks how NEntry turns a path or an entry_ref into a directory entry, using real files and
 * symlinks laid out in a temporary folder. Each test builds its own tree, sets entries from it and
 * compares the path, kind or status they report. The traverse argument decides only whether the
 * last name is followed; the folders before it are resolved either way. An entry also remembers
 * the outcome of its last SetTo, so a failure there comes back from InitCheck and from later
 * getters.
 */
#include <nelk/storage.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

// Turns a failure into a text that equals none of the expected paths, so a comparison fails with a
// readable message.
std::string PathOf(const NEntry& entry)
{
    NPath path;
    if (entry.GetPath(&path) != N_OK)
        return "(no path)";
    return path.Path();
}

} // namespace

TEST(StorageEntry, TraverseFollowsLinksToTheirTarget)
{
    TempFolder folder;
    folder.Folder("real");
    std::string target = folder.Write("real/add-on.so");
    folder.Folder("links");
    // A relative target is read from the folder that holds the link, here links/, so it leads to
    // real/add-on.so whatever the working folder is.
    folder.Link("links/relative", "../real/add-on.so");
    folder.Link("links/chain", folder.Child("links/relative"));
    // The longest route takes three links: linked-folder/chain becomes links/chain, then
    // links/relative, then real/add-on.so.
    folder.Link("linked-folder", folder.Child("links"));

    for (const char* name : { "links/relative", "links/chain", "linked-folder/chain" }) {
        NEntry followed(folder.Child(name).c_str(), true);
        ASSERT_EQ(followed.InitCheck(), N_OK) << name;
        EXPECT_EQ(PathOf(followed), target) << name << " leads to the add-on";
        EXPECT_TRUE(followed.IsFile()) << name;
    }

    NEntry link(folder.Child("links/chain").c_str(), false);
    EXPECT_EQ(PathOf(link), folder.Child("links/chain")) << "without traverse the link stays";
    EXPECT_TRUE(link.IsSymLink());

    NEntry through(folder.Child("linked-folder/chain").c_str(), false);
    EXPECT_EQ(PathOf(through), folder.Child("links/chain"))
        << "the folders on the way are resolved even when the entry itself is not";

    // The ref names the link itself. Following happens in SetTo, so the ref read back carries the
    // target's path and its name, add-on.so rather than chain.
    entry_ref ref(folder.Child("links/chain").c_str());
    NEntry from_ref;
    ASSERT_EQ(from_ref.SetTo(&ref, true), N_OK);
    entry_ref got;
    ASSERT_EQ(from_ref.GetRef(&got), N_OK);
    EXPECT_EQ(got.path, target);
    EXPECT_EQ(got.Name(), "add-on.so");
    // The name takes 9 characters and a terminating null, 10 bytes in all: it fits in 16, and with
    // 4 it is refused rather than cut short.
    char name[16];
    ASSERT_EQ(from_ref.GetName(name, sizeof name), N_OK);
    EXPECT_STREQ(name, "add-on.so");
    EXPECT_EQ(from_ref.GetName(name, 4), N_BAD_VALUE) << "a name longer than the buffer";
}

TEST(StorageEntry, LinkThatCannotBeFollowedStaysTheLink)
{
    TempFolder folder;
    folder.Link("dangling", folder.Child("nothing-here"));
    // Each loop link names the other, so following them never arrives at a file.
    folder.Link("loop-a", folder.Child("loop-b"));
    folder.Link("loop-b", folder.Child("loop-a"));

    for (const char* name : { "dangling", "loop-a" }) {
        NEntry entry(folder.Child(name).c_str(), true);
        ASSERT_EQ(entry.InitCheck(), N_OK) << name;
        EXPECT_EQ(PathOf(entry), folder.Child(name)) << name;
        EXPECT_TRUE(entry.IsSymLink()) << name;
        EXPECT_TRUE(entry.Exists()) << name << ": a broken link is still something";
        EXPECT_FALSE(entry.IsFile()) << name;
    }
}

TEST(StorageEntry, RelativePathsAndMissingNames)
{
    TempFolder folder;
    folder.Write("file");
    // Must be in force before the entries below are made, since their relative names are resolved
    // against the working folder.
    WorkingFolder inside(folder.Path());

    NEntry relative("file");
    EXPECT_EQ(PathOf(relative), folder.Child("file"));
    NEntry dot(".", true);
    EXPECT_EQ(PathOf(dot), folder.Path());

    NEntry missing("not-yet");
    EXPECT_EQ(missing.InitCheck(), N_OK) << "a name in an existing folder can be set";
    EXPECT_FALSE(missing.Exists());
    EXPECT_EQ(PathOf(missing), folder.Child("not-yet"));

    // Only the last name may be missing. Here the part before it fails: no-folder does not exist,
    // and file exists but is not a folder; both give the same status.
    for (const char* bad : { "no-folder/name", "file/name" }) {
        NEntry entry(bad);
        EXPECT_EQ(entry.InitCheck(), N_ENTRY_NOT_FOUND) << bad;
        EXPECT_FALSE(entry.Exists()) << bad;
        entry_ref ref;
        EXPECT_EQ(entry.GetRef(&ref), N_ENTRY_NOT_FOUND) << bad;
    }

    NEntry unset;
    EXPECT_EQ(unset.InitCheck(), N_NO_INIT);
    NPath path;
    EXPECT_EQ(unset.GetPath(&path), N_NO_INIT);
    // SetTo also takes an entry_ref pointer, so the cast picks the path overload. The entry was
    // valid until now; the failed call replaces that state.
    EXPECT_EQ(relative.SetTo(static_cast<const char*>(nullptr)), N_BAD_VALUE);
    EXPECT_EQ(relative.InitCheck(), N_BAD_VALUE);
}

TEST(StorageEntry, ParentOfAFollowedLinkIsTheTargetsFolder)
{
    TempFolder folder;
    folder.Folder("install/bin");
    folder.Write("install/bin/program");
    folder.Link("program", folder.Child("install/bin/program"));

    NEntry executable(folder.Child("program").c_str(), true);
    NDirectory parent;
    ASSERT_EQ(executable.GetParent(&parent), N_OK);
    EXPECT_EQ(parent.Path(), folder.Child("install/bin"));

    // Without traverse the parent is the folder holding the link, not install/bin.
    NEntry unfollowed(folder.Child("program").c_str(), false);
    NEntry parent_entry;
    ASSERT_EQ(unfollowed.GetParent(&parent_entry), N_OK);
    EXPECT_EQ(PathOf(parent_entry), folder.Path());

    NEntry root("/");
    EXPECT_EQ(root.GetParent(&parent), N_ENTRY_NOT_FOUND);
    NEntry unset;
    EXPECT_EQ(unset.GetParent(&parent), N_NO_INIT);
}

// A module linked into its folder under a name of its own is loaded from the link's target,
// and reads its settings by the name of the link: the entry answers both.
TEST(StorageEntry, RemembersTheFolderEntryItWasReachedThrough)
{
    TempFolder folder;
    folder.Folder("stock");
    std::string target = folder.Write("stock/command.so");
    folder.Folder("modules");
    folder.Link("modules/60-weather.so", "../stock/command.so");
    folder.Link("linked-modules", folder.Child("modules"));
    std::string plain = folder.Write("modules/70-plain.so");
    folder.Link("modules/80-dangling.so", folder.Child("nothing"));

    // path is what GetPath must give; folder_entry is the name in its resolved folder before the
    // last link is followed. They differ only when a link was really followed.
    struct Case {
        const char* name;
        const char* given;
        bool traverse;
        std::string path;
        std::string folder_entry;
    } cases[] = {
        { "a followed link", "modules/60-weather.so", true, target,
            folder.Child("modules/60-weather.so") },
        { "a link reached through a linked folder", "linked-modules/60-weather.so", true, target,
            folder.Child("modules/60-weather.so") },
        { "a link not followed", "modules/60-weather.so", false,
            folder.Child("modules/60-weather.so"), folder.Child("modules/60-weather.so") },
        { "a plain file", "modules/70-plain.so", true, plain, plain },
        { "a link that cannot be followed", "modules/80-dangling.so", true,
            folder.Child("modules/80-dangling.so"), folder.Child("modules/80-dangling.so") },
    };
    // One entry serves all the cases, so each SetTo must replace what the one before remembered.
    // It leaves the loop holding the dangling link, which the copy below relies on.
    NEntry entry;
    for (const Case& c : cases) {
        ASSERT_EQ(entry.SetTo(folder.Child(c.given).c_str(), c.traverse), N_OK) << c.name;
        EXPECT_EQ(PathOf(entry), c.path) << c.name << ": GetPath is unchanged";
        NPath reached;
        ASSERT_EQ(entry.GetFolderEntry(&reached), N_OK) << c.name;
        EXPECT_STREQ(reached.Path(), c.folder_entry.c_str()) << c.name;
    }

    NEntry copy(entry);
    NPath reached;
    ASSERT_EQ(copy.GetFolderEntry(&reached), N_OK) << "a copy keeps it";
    EXPECT_STREQ(reached.Path(), folder.Child("modules/80-dangling.so").c_str());
    entry.Unset();
    EXPECT_EQ(entry.GetFolderEntry(&reached), N_NO_INIT);
    // The copy is still set after the original was unset, so this status comes from the null
    // argument and not from a missing entry.
    EXPECT_EQ(copy.GetFolderEntry(nullptr), N_BAD_VALUE);
}
