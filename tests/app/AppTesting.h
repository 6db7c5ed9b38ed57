// Temporary folders and log files for the application's tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace app_testing {

// A fresh folder under the system's temporary folder, with links resolved, removed with
// everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }
    std::filesystem::path Write(const std::string& relative, const std::string& contents);
    std::filesystem::path MakeFolder(const std::string& relative);
    // A copy, not a link, keeping the file's permissions.
    std::filesystem::path Copy(const std::string& source, const std::string& relative);

private:
    std::filesystem::path path;
};

std::vector<std::string> Lines(const std::string& path);
// The index-th word of a line, counting from 0.
std::string Field(const std::string& line, size_t index);
std::filesystem::perms Umask();

} // namespace app_testing
