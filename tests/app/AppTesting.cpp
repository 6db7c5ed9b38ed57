/*
 * Gives tests a scratch folder to fill, and small readers for the logs written there. A TempFolder
 * makes its folder when constructed and deletes it when destroyed; the paths given to its methods
 * are relative to it, and those returned are full.
 */
#include "tests/app/AppTesting.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace app_testing {

TempFolder::TempFolder()
{
    // mkdtemp writes the name it chose over the six X's, in this string's own buffer.
    std::string pattern = (fs::temp_directory_path() / "lintra-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path = fs::canonical(pattern);
}

TempFolder::~TempFolder()
{
    std::error_code error;
    fs::remove_all(path, error);
}

fs::path TempFolder::Write(const std::string& relative, const std::string& contents)
{
    fs::path file = path / relative;
    std::ofstream(file) << contents;
    return file;
}

fs::path TempFolder::MakeFolder(const std::string& relative)
{
    fs::create_directories(path / relative);
    return path / relative;
}

fs::path TempFolder::Copy(const std::string& source, const std::string& relative)
{
    fs::copy_file(source, path / relative, fs::copy_options::overwrite_existing);
    return path / relative;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Of "create 0x1 /a", index 2 gives "/a" and index 3 an empty string.
std::string Field(const std::string& line, size_t index)
{
    std::istringstream words(line);
    std::string word;
    for (size_t i = 0; i <= index; i++) {
        if (!(words >> word))
            return "";
    }
    return word;
}

fs::perms Umask()
{
    // The mask can only be read by setting one, so the old one goes straight back.
    mode_t mask = umask(0);
    umask(mask);
    return fs::perms(mask);
}

} // namespace app_testing
