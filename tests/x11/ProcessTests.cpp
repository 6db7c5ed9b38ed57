// A kit program under X as a process: how it ends, and that it sleeps while idle.
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace x11test;

enum class Ending { ServerKilled, Terminated, DeleteRequest };

struct EndingCase {
    const char* name;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* out)
{
    *out << c.name;
}

class X11ProcessEnd : public ::testing::TestWithParam<EndingCase> { };

TEST_P(X11ProcessEnd, EndsWithStatusZero)
{
    const EndingCase& c = GetParam();
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    XClient client(server.Name());
    ASSERT_TRUE(client.IsConnected());
    pid_t probe = Spawn({ X11_PROBE }, { { "DISPLAY", server.Name() }, { "NELK_DISPLAY", "x11" } });
    xcb_window_t window = client.WaitForMappedWindow(probe);
    ASSERT_NE(window, XCB_NONE) << "the probe never mapped its window";

    switch (c.ending) {
    case Ending::ServerKilled:
        server.Kill();
        break;
    case Ending::Terminated:
        kill(probe, SIGTERM);
        break;
    case Ending::DeleteRequest:
        client.SendDeleteWindow(window);
        break;
    }
    int status = WaitForExit(probe);
    if (status == -1)
        kill(probe, SIGKILL), WaitForExit(probe);
    EXPECT_EQ(status, 0) << c.name << ": the program did not end with status 0 (-1: still running,"
                         << " 128 + n: killed by signal n)";
}

INSTANTIATE_TEST_SUITE_P(X11, X11ProcessEnd,
    ::testing::Values(EndingCase { "the X server is killed", Ending::ServerKilled },
        EndingCase { "SIGTERM", Ending::Terminated },
        EndingCase { "WM_DELETE_WINDOW", Ending::DeleteRequest }),
    CaseName<EndingCase>);

TEST(X11Process, QuitsAtOnceWhenX11IsDemandedAndNoServerAnswers)
{
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.KillKeepingItsNumber()) << "no display number could be held dead";
    // Read after the kill: another number stands for it when one took it meanwhile.
    std::string gone = server.Name();
    pid_t probe = Spawn({ X11_PROBE }, { { "DISPLAY", gone }, { "NELK_DISPLAY", "x11" } });
    EXPECT_EQ(WaitForExit(probe), 0) << "without a server the program must end at once, with 0";
}

TEST(X11Process, MakesNoWakeUpsWhileIdle)
{
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    XClient client(server.Name());
    ASSERT_TRUE(client.IsConnected());
    pid_t probe = Spawn({ X11_PROBE }, { { "DISPLAY", server.Name() }, { "NELK_DISPLAY", "x11" } });
    xcb_window_t window = client.WaitForMappedWindow(probe);
    ASSERT_NE(window, XCB_NONE) << "the probe never mapped its window";
    // Idle means: the window shows its face and every thread has gone to sleep.
    ASSERT_TRUE(
        client.WaitForPixels(window, { 0, 0, 40, 40 }, std::vector<uint32_t>(40 * 40, 0xffffcc00u)))
        << "the probe's window never showed its gold face";
    EXPECT_EQ(WakeUpsWhileIdle(probe, 2000), "") << "the idle probe woke";
    kill(probe, SIGKILL);
    WaitForExit(probe);
}

// The test helpers read a process's threads from /proc while they come and go: a thread that
// ends between the open of its stat file and the read (which then fails with ESRCH) is one
// that is gone, not an exception out of the test (it came out of a wm case's set-up).
TEST(X11Process, ThreadsThatComeAndGoAreReadAsGone)
{
    pid_t churn = fork();
    ASSERT_GE(churn, 0);
    if (churn == 0) {
        // Ended with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            std::thread([] {}).join();
    }
    // Asleep or not, as it was read: its main thread sleeps in each join.
    EXPECT_NO_THROW(WaitUntilAsleep(churn, 2000));
    kill(churn, SIGKILL);
    WaitForExit(churn);
}

} // namespace
