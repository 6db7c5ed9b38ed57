/*
 * Helpers that prepare a bar with a crashing module, set the crash off and watch the outcome from
 * outside, through files in the bar's folder, its standard error and /proc. A test adds the
 * modules, starts the bar, waits for a log line, triggers the crash and waits again. The result is
 * compared with a reference bar without the crasher, whose picture and descriptors are taken once
 * and shared. Folder paths are rewritten so that descriptors of bars in different folders compare
 * equal.
 */
#include "tests/crash/CrashTesting.h"

#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace crash_testing {

// "timer" gives "b_crasher_timer.so"; the b_ sorts between the a_ and c_ of the sized modules.
std::string CrasherName(const std::string& mode)
{
    return "b_crasher_" + mode + ".so";
}

void AddModules(BarProcess& bar, const std::string& mode)
{
    bar.AddModule("sized_31x15.so", left_module);
    if (!mode.empty())
        bar.AddModule("crasher.so", CrasherName(mode));
    bar.AddModule("sized_20x25.so", right_module);
}

void Trigger(BarProcess& bar, const std::string& module)
{
    // The temporary stream closes at the end of the statement, so the line is written out before
    // this returns.
    std::ofstream((bar.Folder().Path() / "modules" / (module + ".go")).string()) << "go\n";
}

bool WaitForLogLine(BarProcess& bar, const std::string& module, const std::string& line)
{
    std::string log = (bar.Folder().Path() / "modules" / (module + ".log")).string();
    return app_testing::WaitForChange(
        bar.Folder().Path() / "modules", [&] { return app_testing::HasLine(log, line); }, 30000);
}

bool WaitForErrors(BarProcess& bar, size_t count)
{
    return app_testing::WaitForChange(
        bar.Folder().Path(), [&] { return bar.Errors().size() >= count; }, 30000);
}

Descriptors DescriptorsOf(pid_t pid, const std::string& bar_folder)
{
    Descriptors found;
    // With an error code, a process that has gone yields an empty map instead of an exception.
    std::error_code error;
    for (const auto& entry :
        fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // A descriptor may close between the listing and this read; it is then skipped.
        std::string target = fs::read_symlink(entry.path(), error).string();
        if (error)
            continue;
        // "socket:[1234]" and "anon_inode:[eventfd]": the kind, without an inode number.
        if (size_t bracket = target.find(":["); bracket != std::string::npos
            && target.find_first_not_of("0123456789]", bracket + 2) == std::string::npos)
            target.erase(bracket);
        // This must come before the filters below, which match on "<bar>".
        if (target.rfind(bar_folder, 0) == 0)
            target = "<bar>" + target.substr(bar_folder.size());
        // The snapshot being written, and the fixtures' logs a line is being written to, for
        // the moment it takes.
        auto ends_with = [&](const char* tail) {
            size_t length = std::strlen(tail);
            return target.size() >= length
                && target.compare(target.size() - length, length, tail) == 0;
        };
        if (target.rfind("<bar>/.shot.png.", 0) == 0
            || (target.rfind("<bar>/modules/", 0) == 0
                && (ends_with(".log") || ends_with(".crashed"))))
            continue;
        found[target]++;
    }
    return found;
}

std::string Describe(const Descriptors& descriptors)
{
    std::string text;
    for (const auto& [what, count] : descriptors)
        text += "\n  " + std::to_string(count) + " x " + what;
    return text.empty() ? " none" : text;
}

Descriptors WithoutTheCrasher(Descriptors before, const std::string& crasher)
{
    // A count of 2 drops to 1 and stays; a count of 1 drops to 0 and is erased, since a map with a
    // zero entry differs from one without it. A name missing from before ends at -1, which no
    // snapshot holds, so the comparison fails.
    for (const std::string& gone : { "<bar>/modules/" + crasher, std::string("/dev/null") }) {
        if (--before[gone] == 0)
            before.erase(gone);
    }
    return before;
}

void ExpectEveryDescriptorClosesOnExec(const std::vector<std::string>& settings)
{
    BarProcess bar;
    AddModules(bar, "");
    bar.AddModule("descriptors.so", "d_descriptors.so");
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(bar.Start({}, settings));
    ASSERT_TRUE(WaitForLogLine(bar, "d_descriptors.so", "checked")) << "the module never looked";
    EXPECT_EQ(
        app_testing::Lines((bar.Folder().Path() / "modules" / "d_descriptors.so.log").string()),
        (std::vector<std::string> { "create", "checked" }))
        << "descriptors that an exec would keep";
    bar.Signal(SIGTERM);
    EXPECT_NE(bar.WaitForExit(), -1);
}

namespace {

struct FreshBar {
    nelk::testing::Image screen;
    Descriptors descriptors;
};

const FreshBar& Fresh()
{
    // Runs on the first call only. A failed start is kept too, as an empty image and map, which is
    // why tests check the width before they compare.
    static const FreshBar fresh = [] {
        FreshBar made;
        BarProcess bar;
        AddModules(bar, "");
        bar.CaptureErrors();
        // Descriptors are read only once the bar sleeps, and before SIGTERM, as its /proc entry
        // goes with it.
        if (!bar.Start() || !bar.WaitForSnapshot() || !process_testing::WaitUntilAsleep(bar.Pid()))
            return made;
        made.screen = app_testing::ReadPng(bar.Snapshot().string());
        made.descriptors = DescriptorsOf(bar.Pid(), bar.Folder().Path().string());
        bar.Signal(SIGTERM);
        bar.WaitForExit();
        return made;
    }();
    return fresh;
}

} // namespace

nelk::testing::Image FreshBarScreen()
{
    return Fresh().screen;
}

Descriptors FreshBarDescriptors()
{
    return Fresh().descriptors;
}

std::string WaitForScreen(BarProcess& bar, const nelk::testing::Image& wanted)
{
    std::string difference = "the bar wrote no snapshot";
    auto matches = [&] {
        nelk::testing::Image seen = app_testing::ReadPng(bar.Snapshot().string());
        if (seen == wanted)
            return true;
        // The loop below indexes both images with one counter, so their sizes must agree first.
        if (seen.width != wanted.width || seen.height != wanted.height) {
            difference = "the snapshot is " + std::to_string(seen.width) + " x "
                + std::to_string(seen.height);
            return false;
        }
        for (size_t i = 0; i < seen.pixels.size(); i++) {
            if (seen.pixels[i] != wanted.pixels[i]) {
                // Pixels lie row by row: at width 640, index 1290 is (10, 2).
                difference = "the snapshot differs first at (" + std::to_string(int(i) % seen.width)
                    + ", " + std::to_string(int(i) / seen.width) + ")";
                break;
            }
        }
        return false;
    };
    return app_testing::WaitForChange(bar.Folder().Path(), matches, 30000) ? "" : difference;
}

std::string RestartLine(BarProcess& bar, const std::string& module, const std::string& signal)
{
    return "lintra: the module " + (bar.Folder().Path() / "modules" / module).string()
        + " crashed with " + signal + "; starting again without it";
}

int DefaultEnd(int signal)
{
#if NELK_SANITIZED
    // SIGABRT and SIGILL pass through unchanged in either build.
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE ? SIGABRT : signal;
#else
    return signal;
#endif
}

void NoCoreFiles()
{
    // Child processes inherit the limit, so this must run before a bar starts. It lowers the hard
    // limit too, which an unprivileged process cannot raise again.
    rlimit none = { 0, 0 };
    setrlimit(RLIMIT_CORE, &none);
}

} // namespace crash_testing
