// The bar as a process ends the orderly way (status 0, every module view deleted before its
// image is unloaded) whatever its modules do with threads and loopers, and whenever a signal
// comes.
#include "tests/support/BarProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace app_testing;
namespace fs = std::filesystem;

namespace {

// Whether the log holds these lines in this order, others between them allowed.
::testing::AssertionResult InOrder(
    const std::vector<std::string>& log, const std::vector<std::string>& wanted)
{
    size_t next = 0;
    for (const std::string& line : log) {
        if (next < wanted.size() && line == wanted[next])
            next++;
    }
    if (next == wanted.size())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
        << "the log lacks \"" << wanted[next] << "\" in its place; it holds:";
    for (const std::string& line : log)
        failure << "\n  " << line;
    return failure;
}

bool WaitForLine(BarProcess& bar, const fs::path& log, const std::string& line)
{
    return WaitForChange(
        bar.Folder().Path() / "modules", [&] { return HasLine(log.string(), line); }, 30000);
}

void ExpectOrderlyEnd(int status)
{
    ASSERT_NE(status, -1) << "the bar still runs 30 s after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "the bar ended: " << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct SignalCase {
    const char* name;
    int signal;
    friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class EndsOnSignal : public ::testing::TestWithParam<SignalCase> { };

TEST_P(EndsOnSignal, DeletingViewsBeforeUnloading)
{
    BarProcess bar;
    fs::path module = bar.AddModule("recorder.so", "a_recorder.so");
    ASSERT_TRUE(bar.Start());
    ASSERT_TRUE(bar.WaitForSnapshot()) << "the bar never drew";
    bar.Signal(GetParam().signal);
    ExpectOrderlyEnd(bar.WaitForExit());
    EXPECT_TRUE(InOrder(Lines(module.string() + ".log"), { "view deleted", "unloaded" }));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndsOnSignal,
    ::testing::Values(SignalCase { "SIGTERM", SIGTERM }, SignalCase { "SIGINT", SIGINT },
        SignalCase { "SIGHUP the terminal closing", SIGHUP }),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(' '));
    });

struct WorkerCase {
    const char* name;
    const char* fixture;
    const char* file;
    const char* busy; // the line the module writes once its worker is busy
    std::vector<std::string> log;
    friend void PrintTo(const WorkerCase& c, std::ostream* out) { *out << c.name; }
};

class ModuleWorker : public ::testing::TestWithParam<WorkerCase> { };

TEST_P(ModuleWorker, EndsWithTheBarOnTerminate)
{
    BarProcess bar;
    fs::path module = bar.AddModule(GetParam().fixture, GetParam().file);
    fs::path log = module.string() + ".log";
    ASSERT_TRUE(bar.Start());
    ASSERT_TRUE(WaitForLine(bar, log, GetParam().busy)) << "the worker never got busy";
    bar.Signal(SIGTERM);
    ExpectOrderlyEnd(bar.WaitForExit());
    EXPECT_TRUE(InOrder(Lines(log), GetParam().log));
}

INSTANTIATE_TEST_SUITE_P(Workers, ModuleWorker,
    ::testing::Values(
        WorkerCase { "Locking: a worker that takes the window's lock to resize its view",
            "worker.so", "a_worker.so", "working", { "working", "view deleted", "unloaded" } },
        // The queue is full long before the worker has tried its 200000 posts: the kit
        // refuses the rest with a status instead of queueing work that would keep the quit
        // request from the window past the grace time.
        WorkerCase { "Flooding: a worker that posts to its view faster than it handles them",
            "flooder.so", "a_flooder.so", "flooding",
            { "refused", "flooding", "view deleted", "unloaded" } },
        // A full queue of messages that take 4 ms each is four seconds of work, past the
        // grace time, and so is the batch in hand once the view handles its tenth: the quit
        // goes first and stops that batch, so the bar still ends the orderly way.
        WorkerCase { "Slow: a worker that keeps full a queue of messages its view is slow over",
            "flooder.so", "a_slow_flooder.so", "handling",
            { "refused", "handling", "view deleted", "unloaded" } },
        // Megabyte messages meet the queue's byte budget long before its count.
        WorkerCase { "Large: a worker that posts megabyte messages to a view slow over them",
            "flooder.so", "a_slow_large_flooder.so", "refused",
            { "refused", "refused within 64 MiB", "view deleted", "unloaded" } }),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(':'));
    });

TEST(Shutdown, ASignalDuringCreateModuleEndsTheBarOnceTheModuleReturns)
{
    BarProcess bar;
    fs::path module = bar.AddModule("stalling.so", "a_stalling.so");
    fs::path log = module.string() + ".log";
    ASSERT_TRUE(bar.Start());
    ASSERT_TRUE(WaitForLine(bar, log, "entered")) << "create_module was never called";
    bar.Signal(SIGTERM);
    std::ofstream(module.string() + ".go") << "go";
    ExpectOrderlyEnd(bar.WaitForExit());
    EXPECT_TRUE(InOrder(Lines(log), { "entered", "view deleted", "unloaded" }));
}

TEST(Shutdown, AModuleThatNeverReturnsEndsAfterTheGracePeriodWithoutUnloading)
{
    BarProcess bar;
    fs::path module = bar.AddModule("stalling.so", "a_stalling_forever.so");
    fs::path log = module.string() + ".log";
    ASSERT_TRUE(bar.Start());
    ASSERT_TRUE(WaitForLine(bar, log, "entered")) << "create_module was never called";
    bar.Signal(SIGTERM);
    ExpectOrderlyEnd(bar.WaitForExit());
    EXPECT_FALSE(HasLine(log.string(), "unloaded"))
        << "a module stuck in its own code is not unloaded under its feet";
}

TEST(Shutdown, ASignalAsSoonAsTheKitIsLoadedEndsTheBarWithStatusZero)
{
    BarProcess bar;
    bar.AddModule("recorder.so", "a_recorder.so");
    ASSERT_TRUE(bar.Start());
    ASSERT_TRUE(bar.WaitUntilSignalsHeld()) << "the bar never held SIGTERM";
    bar.Signal(SIGTERM);
    ExpectOrderlyEnd(bar.WaitForExit());
}

TEST(Shutdown, ADisplayThatNeverAnswersStillLetsTheBarEndOnTerminate)
{
    // An X server that takes the connection and never says a word.
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    int display = -1;
    socklen_t length = 0;
    for (int number = 3000 + getpid() % 3000; display < 0 && number < 9000; number += 7) {
        std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (bind(server, reinterpret_cast<sockaddr*>(&address), length) == 0)
            display = number;
    }
    ASSERT_GE(display, 0) << "no display number was free";
    ASSERT_EQ(listen(server, 8), 0);
    BarProcess bar;
    bar.AddModule("recorder.so", "a_recorder.so");
    ASSERT_TRUE(bar.Start({}, { "NELK_DISPLAY=x11", "DISPLAY=:" + std::to_string(display) }));
    pollfd connecting = { server, POLLIN, 0 };
    ASSERT_EQ(poll(&connecting, 1, 30000), 1) << "the bar never connected";
    bar.Signal(SIGTERM);
    ExpectOrderlyEnd(bar.WaitForExit());
    close(server);
}

struct LooperCase {
    const char* name;
    const char* file;
    std::vector<std::string> log;
    friend void PrintTo(const LooperCase& c, std::ostream* out) { *out << c.name; }
};

class ModuleLooper : public ::testing::TestWithParam<LooperCase> { };

TEST_P(ModuleLooper, EndsWithTheBarOnTerminate)
{
    BarProcess bar;
    fs::path module = bar.AddModule("own_looper.so", GetParam().file);
    fs::path log = module.string() + ".log";
    ASSERT_TRUE(bar.Start());
    ASSERT_TRUE(WaitForLine(bar, log, "looping")) << "the module's looper never ran";
    bar.Signal(SIGTERM);
    ExpectOrderlyEnd(bar.WaitForExit());
    EXPECT_TRUE(InOrder(Lines(log), GetParam().log));
}

INSTANTIATE_TEST_SUITE_P(Loopers, ModuleLooper,
    ::testing::Values(
        LooperCase { "quit by its view while it waits for the window's lock", "a_looper.so",
            { "looping", "looper deleted", "view deleted", "unloaded" } },
        // The application's quit request may reach the looper before or after the window.
        LooperCase { "never quit by its module", "a_careless_looper.so",
            { "looping", "view deleted", "unloaded" } }),
    [](const auto& info) {
        return std::string(info.param.file) == "a_looper.so" ? "Careful" : "Careless";
    });

} // namespace
