// A kit program under X as a process: how it ends, and that it sleeps while idle.
#include "XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <sys/syscall.h>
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
    std::string gone = server.Name();
    ASSERT_TRUE(server.KillKeepingItsNumber()) << "the lock file of " << gone;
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

// The process helpers read a thread's stat file while the thread may end: a read after the
// thread has gone fails with ESRCH, and reads as empty rather than an exception out of the
// waiting test (an ifstream threw one from its underflow).
TEST(ProcessHelpers, AThreadThatEndedAfterTheOpenReadsAsEmpty)
{
    std::mutex mutex;
    std::condition_variable changed;
    pid_t tid = 0;
    bool go = false;
    std::thread thread([&] {
        std::unique_lock lock(mutex);
        tid = pid_t(syscall(SYS_gettid));
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
    });
    std::string path;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return tid != 0; });
        path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    }
    int before = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int after = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    EXPECT_NE(
        process_testing::ReadOpened(before).find(std::to_string(tid) + " ("), std::string::npos)
        << "a live thread's stat file begins with its id";
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    changed.notify_all();
    thread.join();
    // NOTE: the join returns once the thread has cleared its id, a little before the kernel
    // lets its task go; the file reads as gone only after that.
    std::string task = "/proc/self/task/" + std::to_string(tid);
    bool gone = false;
    for (auto deadline
         = std::chrono::steady_clock::now() + std::chrono::milliseconds(process_testing::wait_ms);
         !gone && std::chrono::steady_clock::now() < deadline;) {
        gone = access(task.c_str(), F_OK) != 0;
        if (!gone)
            sched_yield();
    }
    ASSERT_TRUE(gone) << "the ended thread's task is still listed after the bound";
    EXPECT_EQ(process_testing::ReadOpened(after), "");
    close(before);
    close(after);
}

} // namespace
