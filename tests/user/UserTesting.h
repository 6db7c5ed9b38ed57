// What the tests of a user's own bar share: temporary folders, this process's standard error
// caught while a test runs, and the child processes that a command runner starts, read from
// /proc.
#pragma once

#include "tests/support/TempFolder.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace user_testing {

using folder_testing::TempFolder;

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
