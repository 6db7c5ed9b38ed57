/*
 * Checks NDirectory against real folders built in a TempFolder: the order and content of a walk,
 * how links are resolved, which paths can be opened, and what CreateDirectory makes or refuses.
 * The walking tests fill the folder first and set the NDirectory on it afterwards, since its names
 * are read at that moment; Rewind reads them anew and is needed before each further walk. ReadAll
 * drains a folder through GetNextEntry and hands back the paths with the status that ended it.
 * Failures are compared as exact status codes.
 */
#include <nelk/storage.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

namespace {

struct Listing {
    std::vector<std::string> paths;
    // Holds the status that stopped the walk; it stays N_OK only if the bound was reached first.
    status_t end = N_OK;
};

// Reads the folder to its end; a bound keeps a faulty enumeration from running forever.
Listing ReadAll(NDirectory& directory, bool traverse)
{
    Listing listing;
    NEntry entry;
    for (int i = 0; i < 1000; i++) {
        status_t status = directory.GetNextEntry(&entry, traverse);
        if (status != N_OK) {
            listing.end = status;
            return listing;
        }
        NPath path;
        entry.GetPath(&path);
        // A null path becomes a text, as a std::string cannot be built from a null pointer; it
        // then shows up in the comparison of the lists.
        listing.paths.push_back(path.Path() ? path.Path() : "(no path)");
    }
    ADD_FAILURE() << "the folder never ran out of entries";
    return listing;
}

// Sets the umask for one scope. The mask belongs to the whole process, so it must be put back even
// when an ASSERT leaves the test early, or later tests would make files with it; umask() returns
// the old mask as it sets the new one.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : previous(umask(mask))
    {
    }
    ~UmaskGuard() { umask(previous); }

private:
    mode_t previous;
};

} // namespace

TEST(StorageDirectory, EnumeratesInByteOrderWithoutDotEntries)
{
    TempFolder folder;
    // Created out of order; "\xc3\xa9" (é in UTF-8) sorts after every ASCII name byte-wise.
    const char* created[] = { "b", "\xc3\xa9", "B", "10", ".hidden", "a", "9", "_x", "a b", "Z" };
    for (const char* name : created)
        folder.Write(name);
    folder.Folder("sub");

    NDirectory directory(folder.Path().c_str());
    ASSERT_EQ(directory.InitCheck(), N_OK);
    // Ten files and one folder. Counting comes before the walk, and the full list that follows
    // shows that it used up no entries.
    EXPECT_EQ(directory.CountEntries(), 11);
    Listing listing = ReadAll(directory, true);
    std::vector<std::string> expected;
    // "10" comes before "9" because bytes and not numbers are compared, and "_x" (0x5f) falls
    // between "Z" (0x5a) and "a" (0x61).
    for (const char* name :
        { ".hidden", "10", "9", "B", "Z", "_x", "a", "a b", "b", "sub", "\xc3\xa9" })
        expected.push_back(folder.Child(name));
    EXPECT_EQ(listing.paths, expected);
    EXPECT_EQ(listing.end, N_ENTRY_NOT_FOUND) << "an exhausted folder reports no entry";
    NEntry entry;
    EXPECT_EQ(directory.GetNextEntry(&entry), N_ENTRY_NOT_FOUND) << "and keeps doing so";

    // The names are read when the folder is set or rewound, not while it is walked; a name
    // that is gone by the time the walk reaches it is passed over.
    folder.Write("0-new");
    EXPECT_EQ(directory.GetNextEntry(&entry), N_ENTRY_NOT_FOUND);
    directory.Rewind();
    // Removed after Rewind has read the names, so the walk still holds "9" and has to skip it;
    // removed earlier, it would not have been in the list at all.
    std::filesystem::remove(folder.Child("9"));
    // '0' (0x30) sorts after '.' (0x2e) and before '1' (0x31), hence the second place.
    expected.insert(expected.begin() + 1, folder.Child("0-new"));
    std::erase(expected, folder.Child("9"));
    Listing again = ReadAll(directory, false);
    EXPECT_EQ(again.paths, expected) << "a rewound folder starts again with what is there";
    EXPECT_EQ(again.end, N_ENTRY_NOT_FOUND);

    NDirectory empty(folder.Folder("empty").c_str());
    EXPECT_EQ(ReadAll(empty, true).paths.size(), 0u);
    EXPECT_EQ(empty.CountEntries(), 0);
}

TEST(StorageDirectory, TraverseGivesLinkTargetsAndKeepsBrokenLinks)
{
    TempFolder folder;
    folder.Folder("elsewhere");
    std::string add_on = folder.Write("elsewhere/add-on.so");
    std::string other = folder.Folder("elsewhere/folder");
    std::string modules = folder.Folder("modules");
    // The digits fix the order of the walk, which the checks by index below rely on. This target
    // is relative and resolves from the folder of the link, not from the working folder.
    folder.Link("modules/1-linked", "../elsewhere/add-on.so");
    folder.Link("modules/2-broken", folder.Child("missing.so"));
    folder.Link("modules/3-folder", other);
    folder.Link("modules/4-loop", folder.Child("modules/4-loop"));
    std::string plain = folder.Write("modules/5-plain.so");

    NDirectory directory(modules.c_str());
    Listing followed = ReadAll(directory, true);
    EXPECT_EQ(followed.paths,
        (std::vector<std::string> { add_on, folder.Child("modules/2-broken"), other,
            folder.Child("modules/4-loop"), plain }))
        << "links are followed; those that cannot be are returned as links";
    EXPECT_EQ(followed.end, N_ENTRY_NOT_FOUND) << "a broken link does not end the walk";

    directory.Rewind();
    Listing unfollowed = ReadAll(directory, false);
    ASSERT_EQ(unfollowed.paths.size(), 5u);
    EXPECT_EQ(unfollowed.paths[0], folder.Child("modules/1-linked"));
    EXPECT_EQ(unfollowed.paths[2], folder.Child("modules/3-folder"));

    NEntry entry;
    directory.Rewind();
    ASSERT_EQ(directory.GetNextEntry(&entry, true), N_OK);
    EXPECT_TRUE(entry.IsFile()) << "the entry stands for the target, not the link";

    // The walk's one entry object, pointed at each entry in turn, names the folder entry it
    // came through each time: a link, then an entry that is its own.
    std::string walked = folder.Folder("walked");
    std::string link = folder.Link("walked/1-link.so", add_on);
    std::string own = folder.Write("walked/2-own.so");
    NDirectory walk(walked.c_str());
    // The same entry is used for both, so a link remembered from the first round would show in the
    // second.
    for (const std::string& expected : { link, own }) {
        ASSERT_EQ(walk.GetNextEntry(&entry, true), N_OK) << expected;
        NPath path;
        ASSERT_EQ(entry.GetFolderEntry(&path), N_OK) << expected;
        EXPECT_EQ(path.Path(), expected);
    }
}

TEST(StorageDirectory, SetToOpensFoldersOnly)
{
    TempFolder folder;
    folder.Folder("real");
    folder.Write("file");
    folder.Link("to-folder", folder.Child("real"));
    folder.Link("to-file", folder.Child("file"));
    folder.Link("broken", folder.Child("missing"));

    struct Case {
        const char* name;
        status_t expected;
        std::string path;
    };
    // Links are judged by their target. "file/below" counts as not found, although the part that
    // is wrong is a plain file and not a missing name.
    const Case cases[] = {
        { "real", N_OK, folder.Child("real") },
        { "to-folder", N_OK, folder.Child("real") },
        { "file", N_NOT_A_DIRECTORY, "" },
        { "to-file", N_NOT_A_DIRECTORY, "" },
        { "missing", N_ENTRY_NOT_FOUND, "" },
        { "broken", N_ENTRY_NOT_FOUND, "" },
        { "file/below", N_ENTRY_NOT_FOUND, "" },
    };
    NDirectory parent(folder.Path().c_str());
    for (const Case& test : cases) {
        NDirectory by_path(folder.Child(test.name).c_str());
        NDirectory relative(&parent, test.name);
        for (const NDirectory* directory : { &by_path, &relative }) {
            EXPECT_EQ(directory->InitCheck(), test.expected) << test.name;
            if (test.expected == N_OK)
                EXPECT_EQ(directory->Path(), test.path) << test.name << ": links followed";
            else
                EXPECT_EQ(directory->Path(), nullptr) << test.name;
        }
    }

    WorkingFolder inside(folder.Path());
    NDirectory from_working_folder("real");
    EXPECT_EQ(from_working_folder.Path(), folder.Child("real"));
    NDirectory unset;
    NEntry entry;
    EXPECT_EQ(unset.GetNextEntry(&entry), N_NO_INIT);
    EXPECT_EQ(NDirectory(&unset, "real").InitCheck(), N_NO_INIT);
    EXPECT_EQ(NDirectory(&parent, "/real").InitCheck(), N_BAD_VALUE);
}

TEST(StorageDirectory, CreateDirectoryMakesMode0755WhateverTheUmask)
{
    TempFolder folder;
    NDirectory parent(folder.Path().c_str());
    // Under this mask a plain mkdir with 0755 would give 0755 & ~077 = 0700.
    UmaskGuard strict(077);

    NDirectory made;
    ASSERT_EQ(parent.CreateDirectory("modules", &made), N_OK);
    EXPECT_EQ(made.Path(), folder.Child("modules")) << "made refers to the new folder";
    struct stat info;
    ASSERT_EQ(stat(folder.Child("modules").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "the umask does not narrow the mode";
    EXPECT_EQ(parent.CreateDirectory("quiet", nullptr), N_OK) << "made is optional";
}

TEST(StorageDirectory, CreateDirectoryRefusesAnExistingName)
{
    TempFolder folder;
    folder.Folder("folder");
    folder.Write("modules", "a plain file named like the folder");
    folder.Link("broken", folder.Child("missing"));
    NDirectory parent(folder.Path().c_str());

    // A broken link takes up its name although its target is missing, so it must be refused like
    // the others.
    for (const char* name : { "folder", "modules", "broken" }) {
        NDirectory made;
        EXPECT_EQ(parent.CreateDirectory(name, &made), N_FILE_EXISTS) << name;
        EXPECT_EQ(made.InitCheck(), N_NO_INIT) << name << ": made is left alone on failure";
    }

    // A plain file where the module folder belongs can neither be opened nor replaced.
    NDirectory modules;
    EXPECT_EQ(modules.SetTo(&parent, "modules"), N_NOT_A_DIRECTORY);
    EXPECT_EQ(parent.CreateDirectory("modules", &modules), N_FILE_EXISTS);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Child("modules")));

    NDirectory unset;
    EXPECT_EQ(unset.CreateDirectory("x", nullptr), N_NO_INIT);
    // Only the last part of a path is created; a missing folder above it is an error.
    EXPECT_EQ(parent.CreateDirectory("missing/below", nullptr), N_ENTRY_NOT_FOUND);
}
