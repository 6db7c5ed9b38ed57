// A real folder for one test, made with mkdtemp under the system's temporary folder and removed
// with everything in it at the end. Its path has its links resolved: the kit reports real
// paths, so the tests compare against the real one.
#pragma once

#include <filesystem>
#include <string>

namespace folder_testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }
    // The path of relative in the folder, as text.
    std::string Child(const std::string& relative) const { return (path / relative).string(); }
    // Writes a file, making the folders on the way; its path.
    std::filesystem::path Write(
        const std::string& relative, const std::string& contents = "") const;
    std::filesystem::path MakeFolder(const std::string& relative) const;
    // A link to target, making the folders on the way.
    std::filesystem::path Link(const std::string& relative, const std::string& target) const;
    // A copy, not a link, keeping the file's permissions.
    std::filesystem::path Copy(const std::string& source, const std::string& relative) const;

private:
    std::filesystem::path path;
};

// Runs a test body in another working folder and goes back afterwards.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous;
};

} // namespace folder_testing
