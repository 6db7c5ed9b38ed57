// What the install and package tests share: an installed tree that has been moved, the bar
// started by name from PATH on the offscreen display, and the frames its snapshot shows.
#pragma once

#include "tests/app/AppTesting.h"

#include <filesystem>
#include <string>
#include <vector>

namespace install_testing {

std::vector<std::string> StockModules();
// How many of these modules show a frame on this machine.
size_t FramesShownHere(const std::vector<std::string>& modules);

// A run of a command line through /bin/sh, in folder, with this environment.
app_testing::ProcessResult Shell(const std::string& command,
    const std::vector<std::string>& environment, const std::filesystem::path& folder,
    int timeout_ms = 120000);

// cmake --install of the build into a temporary prefix, then moved to another path: every test
// sees the moved tree, so that whatever still points at the first place fails.
class InstalledTree {
public:
    InstalledTree();

    // Empty when the install failed; Error() says why.
    const std::filesystem::path& Prefix() const { return prefix; }
    const std::string& Error() const { return error; }
    std::filesystem::path Bin() const { return prefix / NELK_INSTALL_BINDIR; }
    std::filesystem::path LibDir() const { return prefix / NELK_INSTALL_LIBDIR; }
    std::filesystem::path Modules() const { return prefix / "lib/lintra/modules"; }
    app_testing::TempFolder& Folder() { return folder; }

private:
    app_testing::TempFolder folder;
    std::filesystem::path prefix;
    std::string error;
};

// The widths in pixels of the module frames along the bar's bottom row, left to right: each
// frame's bottom row is its light corner pixel, then its shadow.
std::vector<int> FrameWidths(const nelk::testing::Image& screen);

// Whether the screen shows the stock modules' text: the bar's pictures from before the fonts
// are ready show none (and then the text modules' frames are narrower).
bool ShowsText(const nelk::testing::Image& screen);

// Waits until the bar's snapshot at png (in folder) shows count frames laid out for their
// text, and returns their widths, or what it showed last. Laid out: two different pictures in
// a row that show the stock modules' text agree on the frames. One is not enough: a module
// made before the fonts were ready measured its text as nothing, and the first picture with
// text may come before its frame is laid out again for the fonts.
std::vector<int> WaitForLaidOutFrames(const std::filesystem::path& folder,
    const std::filesystem::path& png, size_t count, int timeout_ms = 30000);

// The bar started as a person starts it: "lintra" by name, through a shell whose PATH is path,
// on a 640 x 480 offscreen display whose snapshot goes into folder. It is killed at the end
// if it still runs.
class BarFromPath {
public:
    BarFromPath(const std::string& path, const std::filesystem::path& folder);
    ~BarFromPath();

    bool Started() const { return pid > 0; }
    // Waits until the snapshot shows this many frames and the stock modules' text; their
    // widths, or what it showed last.
    std::vector<int> WaitForFrames(size_t count, int timeout_ms = 30000);
    // Asks it to end (SIGTERM) and returns its wait status, -1 when it did not end.
    int Stop();

private:
    std::filesystem::path snapshot;
    pid_t pid = -1;
};

// The frame widths that build/lintra shows with these module files of build/modules/.
std::vector<int> FramesOfTheBuiltBar(const std::vector<std::string>& modules);

} // namespace install_testing
