/*
 * Gives a test a folder of its own and, through WorkingFolder, another current folder for its
 * body; both undo their work in the destructor. The helpers join their relative names to the path
 * the constructor found.
 */
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace folder_testing {

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "lintra-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp could not make a test folder";
        return;
    }
    path = fs::canonical(pattern);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The path is empty when mkdtemp failed. The error_code keeps a failed removal from throwing
    // out of the destructor.
    if (!path.empty())
        fs::remove_all(path, ignored);
}

fs::path TempFolder::Write(const std::string& relative, const std::string& contents) const
{
    fs::path file = path / relative;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    // The unnamed stream closes at the end of this statement, before the path is returned to a
    // reader.
    std::ofstream(file, std::ios::binary) << contents;
    return file;
}

fs::path TempFolder::MakeFolder(const std::string& relative) const
{
    fs::create_directories(path / relative);
    return path / relative;
}

fs::path TempFolder::Link(const std::string& relative, const std::string& target) const
{
    fs::path link = path / relative;
    std::error_code ignored;
    fs::create_directories(link.parent_path(), ignored);
    fs::create_symlink(target, link);
    return link;
}

fs::path TempFolder::Copy(const std::string& source, const std::string& relative) const
{
    // Makes no folders, unlike Write: the parent of relative must exist, or this throws.
    fs::copy_file(source, path / relative, fs::copy_options::overwrite_existing);
    return path / relative;
}

WorkingFolder::WorkingFolder(const std::string& folder)
    : previous(fs::current_path())
{
    // The current folder belongs to the whole process, so other threads see the change too.
    fs::current_path(folder);
}

WorkingFolder::~WorkingFolder()
{
    fs::current_path(previous);
}

} // namespace folder_testing
