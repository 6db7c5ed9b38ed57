// The bar run as a process of its own in a folder of its own, programs run to their end, and
// the files they write: what the tests of the bar, the crash guard, the tools, the text set-up
// and the installs share.
#pragma once

#include "tests/support/Pictures.h"
#include "tests/support/TempFolder.h"

#include <nelk/testing/offscreen.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace app_testing {

using folder_testing::TempFolder;

std::vector<std::string> Lines(const std::string& path);
bool HasLine(const std::string& path, const std::string& line);
// The index-th word of a line, counting from 0.
std::string Field(const std::string& line, size_t index);
std::filesystem::perms Umask();

// Waits until condition holds, looking again whenever a file in folder is written, made or
// renamed; false after timeout_ms.
bool WaitForChange(
    const std::filesystem::path& folder, const std::function<bool()>& condition, int timeout_ms);
// Waits for a process to end; its wait status, or -1 after timeout_ms.
int WaitForExit(pid_t process, int timeout_ms);
// A program run to its end: its exit status (-1 when it did not end by itself within the
// bound, or was killed by a signal) and what it wrote.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs words[0] (a path) with those arguments and exactly this environment in folder, with
// standard input empty; one that still runs after timeout_ms is killed.
ProcessResult RunProcess(const std::vector<std::string>& words,
    const std::vector<std::string>& environment, const std::filesystem::path& folder,
    int timeout_ms = 60000);
// This process's environment without DISPLAY, WAYLAND_DISPLAY and the kit's settings (NELK_*),
// and with these on top: "NAME=value" sets, a bare "NAME" removes.
std::vector<std::string> PlainEnvironment(const std::vector<std::string>& settings = {});

using picture_testing::ReadPng;

// The bar as a process: a copy of build/lintra in a temporary folder with its own "modules"
// folder, on a 640 x 480 offscreen display whose snapshot goes to "shot.png" beside it. A
// process still running at the end is killed.
class BarProcess {
public:
    BarProcess();
    ~BarProcess();

    TempFolder& Folder() { return folder; }
    // Copies a fixture add-on into the modules folder under name; its path there.
    std::filesystem::path AddModule(const std::string& fixture, const std::string& name);
    std::filesystem::path Snapshot() const { return folder.Path() / "shot.png"; }

    // Starts the bar with these arguments after its name, and these settings on top of the
    // offscreen ones ("NAME=value"; a bare "NAME" leaves NAME out of the environment).
    bool Start(const std::vector<std::string>& arguments = {},
        const std::vector<std::string>& settings = {});
    // From the next Start on, the bar's standard error goes to a file rather than to the
    // test's own; Errors() reads its lines.
    void CaptureErrors() { capture_errors = true; }
    std::vector<std::string> Errors() const;
    pid_t Pid() const { return pid; }
    // Waits until the bar has written a snapshot.
    bool WaitForSnapshot(int timeout_ms = 30000);
    // Waits until the process holds SIGTERM blocked: the kit has been loaded.
    bool WaitUntilSignalsHeld(int timeout_ms = 30000);
    void Signal(int signal);
    // The wait status, or -1 when the bar still runs after timeout_ms.
    int WaitForExit(int timeout_ms = 30000);

private:
    TempFolder folder;
    pid_t pid = -1;
    bool reaped = false;
    bool capture_errors = false;
};

// "exit status 0", "killed by signal 7" and so on, for messages.
std::string DescribeStatus(int status);

} // namespace app_testing
