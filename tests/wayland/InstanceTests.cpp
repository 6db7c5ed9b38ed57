// One bar per Wayland seat: on a headless sway, a second bar (from another folder) says so in
// one line and ends at once with status 0; the first goes on, the kit names its process, and a
// bar that was killed leaves the compositor free for the next.
#include "tests/support/BarFolder.h"
#include "tests/support/Sway.h"

#include <nelk/app.h>

#include "display/backend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <poll.h>

namespace {

using namespace wltest;
using folder_testing::BarFolder;
using folder_testing::two_modules;

const char* const signature = "application/x-vnd.Nelk-Lintra";

pid_t StartBar(const BarFolder& folder, const Sway& sway)
{
    return folder.StartWithErrors(
        { { "WAYLAND_DISPLAY", sway.Socket() }, { "NELK_DISPLAY", "wayland" }, { "DISPLAY", "" } });
}

int64 RunningBar(const Sway& sway)
{
    setenv("WAYLAND_DISPLAY", sway.Socket().c_str(), 1);
    setenv("NELK_DISPLAY", "wayland", 1);
    unsetenv("DISPLAY");
    int64 pid = -2;
    status_t status = get_running_instance(signature, &pid);
    return status == N_OK ? pid : int64(status) * 1000;
}

// Waits until the kit names this process as the bar on the compositor.
bool WaitUntilRunning(const Sway& sway, int64 pid)
{
    for (int tries = 0; tries < wait_ms; tries++) {
        if (RunningBar(sway) == pid)
            return true;
        poll(nullptr, 0, 1);
    }
    return false;
}

TEST(OneBarPerSeat, ASecondBarSaysSoAndEndsAtOnce)
{
    Sway sway;
    ASSERT_TRUE(sway.IsRunning()) << sway.Error();
    EXPECT_EQ(RunningBar(sway), 0) << "no bar yet";

    BarFolder installed(two_modules), own(two_modules);
    pid_t first = StartBar(installed, sway);
    ASSERT_TRUE(WaitUntilRunning(sway, first)) << "the first bar never held the seat";

    pid_t second = StartBar(own, sway);
    EXPECT_EQ(WaitForExit(second), 0) << "the second bar ended at once with status 0";
    std::string errors = own.Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("application/x-vnd.Nelk-Lintra runs on this display already (process "
                  + std::to_string(first) + ")"),
        std::string::npos)
        << errors;
    EXPECT_EQ(WaitForExit(first, 0), -1) << "the first bar goes on";

    kill(first, SIGKILL);
    EXPECT_EQ(WaitForExit(first), 128 + SIGKILL);
    EXPECT_EQ(RunningBar(sway), 0) << "a killed bar holds nothing";
    pid_t third = StartBar(own, sway);
    EXPECT_TRUE(WaitUntilRunning(sway, third)) << "a new bar runs after a crash";
    EXPECT_EQ(Stop(third), 0);
}

// Another compositor is another seat: a bar on each.
TEST(OneBarPerSeat, EachCompositorHasItsOwnBar)
{
    Sway one, two;
    ASSERT_TRUE(one.IsRunning() && two.IsRunning()) << one.Error() << two.Error();
    BarFolder a(two_modules), b(two_modules);
    pid_t on_one = StartBar(a, one);
    pid_t on_two = StartBar(b, two);
    EXPECT_TRUE(WaitUntilRunning(one, on_one));
    EXPECT_TRUE(WaitUntilRunning(two, on_two));
    EXPECT_EQ(Stop(on_one), 0);
    EXPECT_EQ(Stop(on_two), 0);
}

} // namespace
