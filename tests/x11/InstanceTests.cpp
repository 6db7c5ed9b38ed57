// One bar per X display: a second one, from another folder (a user's own copy of the program
// counts as the same), says so in one line and ends at once with status 0; the first goes on,
// and the kit names its process to whoever asks. Programs of other signatures are not held
// back, and a bar that was killed leaves the display free.
#include "tests/support/BarFolder.h"
#include "tests/support/XServer.h"

#include <nelk/app.h>

#include "display/backend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <poll.h>

namespace {

using namespace x11test;
using folder_testing::BarFolder;
using folder_testing::two_modules;
namespace fs = std::filesystem;

const char* const signature = "application/x-vnd.Nelk-Lintra";

// A bar whose standard error goes to a file in its folder.
pid_t StartBar(const BarFolder& folder, const XServer& server)
{
    return folder.StartWithErrors({ { "DISPLAY", server.Name() }, { "NELK_DISPLAY", "x11" } });
}

// The process that the kit says holds the bar's claim on the server, asked from this process.
int64 RunningBar(const XServer& server)
{
    setenv("DISPLAY", server.Name().c_str(), 1);
    setenv("NELK_DISPLAY", "x11", 1);
    int64 pid = -2;
    status_t status = get_running_instance(signature, &pid);
    return status == N_OK ? pid : int64(status) * 1000;
}

TEST(OneBarPerX, ASecondBarSaysSoAndEndsAtOnce)
{
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    XClient client(server.Name());
    ASSERT_TRUE(client.IsConnected());
    EXPECT_EQ(RunningBar(server), 0) << "no bar yet";

    BarFolder installed(two_modules), own(two_modules);
    pid_t first = StartBar(installed, server);
    ASSERT_NE(client.WaitForMappedWindow(first), XCB_NONE) << "the first bar never mapped";
    EXPECT_EQ(RunningBar(server), first) << "the kit names the bar that runs";
    EXPECT_FALSE(nelk::display::IsDisplayOpen()) << "the question closed the display it opened";

    pid_t second = StartBar(own, server);
    EXPECT_EQ(WaitForExit(second), 0) << "the second bar ended at once with status 0";
    std::string errors = own.Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("application/x-vnd.Nelk-Lintra runs on this display already (process "
                  + std::to_string(first) + ")"),
        std::string::npos)
        << errors;
    EXPECT_EQ(installed.Errors(), "") << "the first bar says nothing";
    EXPECT_EQ(WaitForExit(first, 0), -1) << "the first bar goes on";

    // A program of another signature is not held back.
    pid_t probe = Spawn({ X11_PROBE }, { { "DISPLAY", server.Name() }, { "NELK_DISPLAY", "x11" } });
    EXPECT_NE(client.WaitForMappedWindow(probe), XCB_NONE) << "another program maps beside it";
    EXPECT_EQ(process_testing::Stop(probe), 0);

    // A bar that crashed leaves the display free, also for a bar started the moment it has
    // gone, before the server may have read the end of its connection.
    kill(first, SIGKILL);
    EXPECT_EQ(WaitForExit(first), 128 + SIGKILL);
    pid_t third = StartBar(own, server);
    EXPECT_NE(client.WaitForMappedWindow(third), XCB_NONE) << "a new bar runs after a crash";
    EXPECT_EQ(RunningBar(server), third);
    EXPECT_EQ(process_testing::Stop(third), 0);
    int64 left = third;
    for (int tries = 0; tries < wait_ms && left != 0; tries++) {
        left = RunningBar(server);
        poll(nullptr, 0, 1);
    }
    EXPECT_EQ(left, 0) << "a bar that ended holds nothing, once the server has seen it go";
}

// Bars started together: exactly one stays, whatever their timing.
TEST(OneBarPerX, OfBarsStartedTogetherOneStays)
{
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::vector<std::unique_ptr<BarFolder>> folders;
    std::vector<pid_t> bars;
    for (int i = 0; i < 4; i++) {
        folders.push_back(std::make_unique<BarFolder>(two_modules));
        bars.push_back(StartBar(*folders.back(), server));
    }
    int ended = 0;
    pid_t staying = -1;
    for (pid_t bar : bars) {
        // Those that lose end at once; the one that stays never does by itself.
        int status = WaitForExit(bar, 3000);
        if (status == 0)
            ended++;
        else if (status == -1)
            staying = bar;
    }
    EXPECT_EQ(ended, 3) << "all but one ended with status 0";
    ASSERT_NE(staying, -1) << "one bar stays";
    EXPECT_EQ(RunningBar(server), staying);
    EXPECT_EQ(process_testing::Stop(staying), 0);
}

} // namespace
