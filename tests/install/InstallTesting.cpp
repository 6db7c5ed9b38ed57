/*
 * Installs the build into a temporary tree, runs bars and reads from their snapshots how wide each
 * module's frame is. A bar comes either from PATH, through BarFromPath, or from the build folder,
 * through FramesOfTheBuiltBar; both end in WaitForLaidOutFrames, which reads the PNG again as its
 * folder changes and hands it to FrameWidths and ShowsText. The two lists of widths can then be
 * compared without fixed numbers for the fonts of a machine. Failures come back as values (an
 * empty prefix, an empty list, a status of -1), and the tests have to check them.
 */
#include "tests/install/InstallTesting.h"

#include "look/ShadePalette.h"

#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace install_testing {

// Keeps the order of the comma-separated list. The layout test compares the result with a sorted
// folder listing, so the list must be in name order.
std::vector<std::string> StockModules()
{
    std::vector<std::string> names;
    std::istringstream list(NELK_STOCK_MODULES);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

size_t FramesShownHere(const std::vector<std::string>& modules)
{
    // The battery module declines on a machine without a battery.
    bool battery = false;
    // With an error code, a missing folder gives an empty walk instead of an exception, and
    // battery stays false.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/sys/class/power_supply", ignored))
        battery = battery || entry.path().filename().string().rfind("BAT", 0) == 0;
    size_t shown = 0;
    for (const std::string& module : modules) {
        // The command module declines without a settings file beside it.
        if (module == "command.so")
            continue;
        // Adds 0 or 1: of a clock, a battery and the command module, a machine without a battery
        // counts 1.
        shown += battery || module.find("battery") == std::string::npos;
    }
    return shown;
}

// The command is a single argument of sh, so its quotes, $(...) and && work as typed.
app_testing::ProcessResult Shell(const std::string& command,
    const std::vector<std::string>& environment, const fs::path& folder, int timeout_ms)
{
    return app_testing::RunProcess({ "/bin/sh", "-c", command }, environment, folder, timeout_ms);
}

InstalledTree::InstalledTree()
{
    fs::path first = folder.Path() / "first";
    app_testing::ProcessResult install = app_testing::RunProcess(
        { NELK_CMAKE, "--install", NELK_BUILD_DIR, "--prefix", first.string() },
        app_testing::PlainEnvironment(), folder.Path());
    if (install.status != 0) {
        error = "cmake --install failed: " + install.out + install.err;
        return;
    }
    // Set only after the install succeeded, and cleared again if the move fails: an empty prefix
    // is how callers learn of either failure.
    prefix = folder.Path() / "moved";
    std::error_code failed;
    fs::rename(first, prefix, failed);
    if (failed) {
        error = "the installed tree could not be moved: " + failed.message();
        prefix.clear();
    }
}

std::vector<int> FrameWidths(const nelk::testing::Image& screen)
{
    std::vector<int> widths;
    // Without rows, y would be -1 below.
    if (screen.height == 0)
        return widths;
    const uint32 light = nelk::testing::PixelOf(frame_shades->light);
    const uint32 darker = nelk::testing::PixelOf(frame_shades->darker);
    int32 y = screen.height - 1;
    int32 start = -1;
    for (int32 x = 0; x < screen.width; x++) {
        uint32 pixel = screen.At(x, y);
        // A light pixel counts as a corner only when the shadow follows it, so a stray one opens
        // no frame.
        bool starts = pixel == light && x + 1 < screen.width && screen.At(x + 1, y) == darker;
        // A frame ends at the next corner or at the first pixel that is not shadow. Two touching
        // frames, each a light pixel and 28 darker ones, give 29 and 29.
        if (start >= 0 && (starts || pixel != darker)) {
            widths.push_back(x - start);
            start = -1;
        }
        if (starts)
            start = x;
    }
    // A frame that reaches the right edge has no pixel after it to close it: one that starts at
    // 611 of 640 is 29 wide.
    if (start >= 0)
        widths.push_back(screen.width - start);
    return widths;
}

bool ShowsText(const nelk::testing::Image& screen)
{
    const uint32 stock_text = nelk::testing::PixelOf(rgb_color { 40, 40, 40, 255 });
    return std::find(screen.pixels.begin(), screen.pixels.end(), stock_text) != screen.pixels.end();
}

std::vector<int> WaitForLaidOutFrames(
    const fs::path& folder, const fs::path& png, size_t count, int timeout_ms)
{
    std::vector<int> widths, before;
    std::vector<uint32> pixels_before;
    app_testing::WaitForChange(
        folder,
        [&] {
            nelk::testing::Image screen = app_testing::ReadPng(png.string());
            std::vector<int> now = FrameWidths(screen);
            // Kept before the checks, so a wait that times out still returns what was last seen.
            widths = now;
            if (now.size() != count || !ShowsText(screen)) {
                before.clear();
                pixels_before.clear();
                return false;
            }
            // One picture may be looked at twice (a file made, then renamed into place).
            if (screen.pixels == pixels_before)
                return false;
            // The first good picture meets an empty list and does not agree, unless count is 0; a
            // picture that fails the checks above empties the list again.
            bool agree = now == before;
            before = now;
            pixels_before = screen.pixels;
            return agree;
        },
        timeout_ms);
    return widths;
}

BarFromPath::BarFromPath(const std::string& path, const fs::path& folder)
    : snapshot(folder / "shot.png")
{
    std::vector<std::string> settings
        = app_testing::PlainEnvironment({ "PATH=" + path, "NELK_DISPLAY=offscreen",
            "NELK_OFFSCREEN_SIZE=640x480", "NELK_OFFSCREEN_SNAPSHOT=" + snapshot.string() });
    std::vector<char*> environment;
    // The pointers lead into the strings of settings, which must stay unchanged until the spawn
    // has returned.
    for (auto& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    // With exec the bar takes the shell's place and its pid, so the signals sent later reach the
    // bar itself.
    std::string shell = "/bin/sh", flag = "-c", command = "exec lintra";
    char* arguments[] = { shell.data(), flag.data(), command.data(), nullptr };
    if (posix_spawn(&pid, arguments[0], nullptr, nullptr, arguments, environment.data()) != 0)
        pid = -1;
}

BarFromPath::~BarFromPath()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::vector<int> BarFromPath::WaitForFrames(size_t count, int timeout_ms)
{
    return WaitForLaidOutFrames(snapshot.parent_path(), snapshot, count, timeout_ms);
}

int BarFromPath::Stop()
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = app_testing::WaitForExit(pid, 30000);
    // On a timeout the pid is kept, so the destructor still kills and reaps the bar; once it has
    // been reaped, the number may belong to another process and must be forgotten.
    if (status != -1)
        pid = -1;
    return status;
}

std::vector<int> FramesOfTheBuiltBar(const std::vector<std::string>& modules)
{
    app_testing::BarProcess bar;
    for (const std::string& module : modules)
        bar.Folder().Copy(std::string(NELK_BUILD_DIR) + "/modules/" + module, "modules/" + module);
    if (!bar.Start())
        return {};
    // Waits for the frames this machine can show, not for one per file, or a machine without a
    // battery would wait until the timeout.
    std::vector<int> widths
        = WaitForLaidOutFrames(bar.Folder().Path(), bar.Snapshot(), FramesShownHere(modules));
    bar.Signal(SIGTERM);
    bar.WaitForExit();
    return widths;
}

} // namespace install_testing
