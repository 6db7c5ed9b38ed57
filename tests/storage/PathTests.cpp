/*
 * Checks how NPath joins a path and a leaf, normalizes the result, resolves relative names against
 * the working folder and refuses input that names no path. Paths are compared as text, and the
 * absolute ones in the table need not exist on disk.
 */
#include <nelk/storage.h>

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using folder_testing::TempFolder;
using folder_testing::WorkingFolder;

TEST(StoragePath, BuildsAbsolutePaths)
{
    struct Case {
        const char* path;
        const char* leaf;
        bool normalize;
        const char* expected;
    };
    // With normalizing, "/a/b" and "../../.." join to "/a/b/../../..": two steps up reach the root
    // and the third stays there, giving "/".
    const Case cases[] = {
        { "/a/b", nullptr, false, "/a/b" },
        { "/a/b", "c", false, "/a/b/c" },
        { "/a/b/", "c/d", false, "/a/b/c/d" },
        { "/a/b/", nullptr, false, "/a/b" },
        { "/", "c", false, "/c" },
        { "/", nullptr, false, "/" },
        { "/a/./b/../c", nullptr, true, "/a/c" },
        { "//a//b//", nullptr, true, "/a/b" },
        { "/a/b", "../../..", true, "/" },
        { "/a", "./b/.", true, "/a/b" },
    };
    for (const Case& test : cases) {
        NPath path(test.path, test.leaf, test.normalize);
        ASSERT_EQ(path.InitCheck(), N_OK) << test.path;
        EXPECT_STREQ(path.Path(), test.expected)
            << test.path << " + " << (test.leaf ? test.leaf : "(no leaf)");
    }
}

TEST(StoragePath, RelativePathsStartAtTheWorkingFolder)
{
    TempFolder folder;
    // Declared after folder and so destroyed before it: the process returns to its previous
    // working folder before the temporary one is removed.
    WorkingFolder inside(folder.Path());
    NPath path("sub/name");
    EXPECT_EQ(path.Path(), folder.Child("sub/name"));
    EXPECT_STREQ(path.Leaf(), "name");

    NPath parent;
    ASSERT_EQ(path.GetParent(&parent), N_OK);
    EXPECT_EQ(parent.Path(), folder.Child("sub"));
    ASSERT_EQ(parent.Append("other/leaf"), N_OK);
    EXPECT_EQ(parent.Path(), folder.Child("sub/other/leaf"));

    // The first argument points at the path's own text, so SetTo has to finish reading it before
    // replacing it.
    path.SetTo(path.Path(), "more");
    EXPECT_EQ(path.Path(), folder.Child("sub/name/more")) << "a path may be set from itself";
}

TEST(StoragePath, RefusesWhatNamesNoPath)
{
    NPath path;
    EXPECT_EQ(path.InitCheck(), N_NO_INIT);
    EXPECT_EQ(path.Path(), nullptr);
    EXPECT_EQ(path.Append("x"), N_NO_INIT);

    EXPECT_EQ(path.SetTo(static_cast<const char*>(nullptr)), N_BAD_VALUE);
    EXPECT_EQ(path.SetTo(""), N_BAD_VALUE);
    EXPECT_EQ(path.SetTo("/a", "/b"), N_BAD_VALUE) << "a leaf is relative";
    EXPECT_EQ(path.Path(), nullptr) << "a failed SetTo leaves the path unset";
    entry_ref relative("not/absolute");
    EXPECT_EQ(path.SetTo(&relative), N_BAD_VALUE);

    ASSERT_EQ(path.SetTo("/a"), N_OK);
    EXPECT_EQ(path.Append("/b"), N_BAD_VALUE);
    // A refused Append keeps the old path, unlike a refused SetTo, which leaves the object unset.
    EXPECT_STREQ(path.Path(), "/a");

    NPath root("/");
    NPath parent;
    EXPECT_EQ(root.GetParent(&parent), N_ENTRY_NOT_FOUND) << "the root has no parent";
    EXPECT_STREQ(root.Leaf(), "");
}
