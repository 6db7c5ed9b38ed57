// What the tests of a user's own bar share: temporary folders, this process's standard error
// caught while a test runs, and the child processes that a command runner starts, read from
// /proc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace user_testing {

// A fresh folder under the system's temporary folder (links resolved), removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }
    // Writes a file, making the folders on the way; its path.
    std::filesystem::path Write(const std::string& relative, const std::string& contents);
    std::filesystem::path MakeFolder(const std::string& relative);
    std::filesystem::path Link(const std::string& relative, const std::string& target);

private:
    std::filesystem::path path;
};

// Standard error of this process goes to a memory file from construction to destruction.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() const;
    std::vector<std::string> Lines() const;

private:
    int saved = -1;
    int file = -1;
};

// The lines of a text file; none when it cannot be read.
std::vector<std::string> Lines(const std::string& path);

// Waits until condition holds, looking again every millisecond (for what /proc shows, which
// sends no notice); false after the bound.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 10000);

// The processes whose parent is this one, and the live ones (zombies left out) in a process
// group, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent);
std::vector<pid_t> MembersOfGroup(pid_t group);
// A process's state letter from /proc/<pid>/stat ('Z' for a zombie); 0 when it is gone.
char StateOf(pid_t pid);
// The descriptors a process holds open, by number.
std::vector<int> DescriptorsOf(pid_t pid);

} // namespace user_testing
