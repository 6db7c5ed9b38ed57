// A kit program under X as a process: how it ends, and that it sleeps while idle.
#include "XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sched.h>
#include <sstream>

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
    server.Kill();
    pid_t probe = Spawn({ X11_PROBE }, { { "DISPLAY", gone }, { "NELK_DISPLAY", "x11" } });
    EXPECT_EQ(WaitForExit(probe), 0) << "without a server the program must end at once, with 0";
}

// Voluntary and involuntary context switches of every thread, by thread id.
std::map<std::string, long> ContextSwitches(pid_t pid)
{
    std::map<std::string, long> switches;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder)
        return switches;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line, name;
        long count = 0;
        while (std::getline(status, line)) {
            std::istringstream fields(line);
            std::string key;
            long value = 0;
            fields >> key;
            if (key == "Name:")
                fields >> name;
            else if (key == "voluntary_ctxt_switches:" && (fields >> value))
                count += value;
        }
        switches[std::string(entry->d_name) + " (" + name + ")"] = count;
    }
    closedir(folder);
    return switches;
}

// Whether every thread of the process sleeps now, in two passes over them in a row.
bool AllThreadsSleep(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int pass = 0; pass < 2; pass++) {
        DIR* folder = opendir(tasks.c_str());
        if (!folder)
            return false;
        bool sleeping = true;
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
            std::string all((std::istreambuf_iterator<char>(stat)), {});
            size_t after_name = all.rfind(')');
            sleeping = sleeping && after_name != std::string::npos && after_name + 2 < all.size()
                && all[after_name + 2] == 'S';
        }
        closedir(folder);
        if (!sleeping)
            return false;
    }
    return true;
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!AllThreadsSleep(probe) && std::chrono::steady_clock::now() < deadline)
        sched_yield();
    ASSERT_TRUE(AllThreadsSleep(probe)) << "the probe's threads never all went to sleep";
    std::map<std::string, long> before = ContextSwitches(probe);
    ASSERT_FALSE(before.empty()) << "the probe's threads cannot be read";
    // Two seconds of watching, in which the probe must neither end nor wake.
    EXPECT_EQ(WaitForExit(probe, 2000), -1) << "the idle probe ended by itself";
    std::map<std::string, long> after = ContextSwitches(probe);
    kill(probe, SIGKILL);
    WaitForExit(probe);
    for (auto& [thread, count] : after) {
        auto found = before.find(thread);
        long woken = found == before.end() ? count : count - found->second;
        EXPECT_EQ(woken, 0) << "thread " << thread << " woke while the window was idle";
    }
    EXPECT_EQ(after.size(), before.size()) << "threads came or went while idle";
}

} // namespace
