// A module that crashes costs the bar a restart without it, in the same process, on the
// offscreen display: the bar is back with the other modules, as a fresh start without the
// module shows it, holding the descriptors such a start holds, after one line on standard
// error, and ends with status 0. What names no module, or comes too soon after a restart,
// takes the default action instead; and the guard can be kept out entirely.
#include "tests/crash/CrashTesting.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace crash_testing;
using app_testing::DescribeStatus;
using app_testing::Lines;
namespace fs = std::filesystem;

namespace {

class CrashTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NoCoreFiles(); }
};

struct CrashCase {
    const char* name;
    const char* mode; // the crasher's, tests/modules/crash/Crasher.cpp
    const char* signal;
    bool triggered; // it crashes when told to, once the bar is up; else while it starts
    friend void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }
};

class ModuleCrash : public CrashTest, public ::testing::WithParamInterface<CrashCase> { };

TEST_P(ModuleCrash, RestartsTheBarWithoutTheModuleInTheSameProcess)
{
    const CrashCase& c = GetParam();
    nelk::testing::Image fresh = FreshBarScreen();
    ASSERT_EQ(fresh.width, 640) << "a fresh bar of the two sized modules never drew";
    BarProcess bar;
    AddModules(bar, c.mode);
    std::string crasher = CrasherName(c.mode);
    std::string folder = bar.Folder().Path().string();
    bar.CaptureErrors();
    ASSERT_TRUE(bar.Start());

    Descriptors before;
    if (c.triggered) {
        ASSERT_TRUE(WaitForLogLine(bar, crasher, "ready")) << "the crasher's timer never beat";
        before = DescriptorsOf(bar.Pid(), folder);
        Trigger(bar, crasher);
    }
    ASSERT_TRUE(WaitForErrors(bar, 1)) << "the guard said nothing on standard error";
    EXPECT_EQ(WaitForScreen(bar, fresh), "")
        << "the bar is not back as a fresh start without the module shows it";
    ASSERT_TRUE(process_testing::WaitUntilAsleep(bar.Pid())) << "the restarted bar never settled";

    EXPECT_EQ(bar.Errors(), std::vector<std::string> { RestartLine(bar, crasher, c.signal) })
        << "one line names the module and the signal";
    std::vector<std::string> log
        = Lines((bar.Folder().Path() / "modules" / (crasher + ".log")).string());
    EXPECT_EQ(std::count(log.begin(), log.end(), "create"), 1)
        << "the module was loaded once, before the restart";
    Descriptors after = DescriptorsOf(bar.Pid(), folder);
    EXPECT_EQ(after, FreshBarDescriptors())
        << "the restarted bar holds what a fresh start holds:" << Describe(after)
        << "\nrather than:" << Describe(FreshBarDescriptors());
    if (c.triggered) {
        // The crasher's image and the descriptor it left open without close-on-exec go; the
        // rest (display, loopers, the other modules) is the same again.
        Descriptors expected = before;
        if (--expected["<bar>/modules/" + crasher] == 0)
            expected.erase("<bar>/modules/" + crasher);
        if (--expected["/dev/null"] == 0)
            expected.erase("/dev/null");
        EXPECT_EQ(after, expected)
            << "before the crash:" << Describe(before) << "\nafter it:" << Describe(after);
    }

    bar.Signal(SIGTERM);
    int status = bar.WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the restarted bar ended: " << DescribeStatus(status);
}

INSTANTIATE_TEST_SUITE_P(Crashes, ModuleCrash,
    ::testing::Values(CrashCase { "CreateModule: a null write", "create", "SIGSEGV", false },
        CrashCase { "Draw: a null write", "draw", "SIGSEGV", true },
        CrashCase { "Timer: a null write in its message", "timer", "SIGSEGV", true },
        CrashCase { "Abort: in its timer's message, from libc", "abort", "SIGABRT", true },
        CrashCase { "Thread: a null write on its own thread", "thread", "SIGSEGV", true },
        CrashCase { "Exception: one leaves its own thread", "throw",
            "SIGABRT (an exception that nothing caught)", true },
        CrashCase {
            "Overflow: of the window thread's stack in Draw", "overflow", "SIGSEGV", true }),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(':'));
    });

struct EndCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> modules; // fixture, name
    std::vector<std::string> settings;
    const char* trigger; // the crasher to trigger once it beats, or null
    int sent; // a signal the test sends once the bar is up, or 0
    int signal; // what ends the bar
    std::vector<std::string> lines; // the guard's, with "<m>" for the modules' folder
    friend void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
};

class DefaultAction : public CrashTest, public ::testing::WithParamInterface<EndCase> { };

TEST_P(DefaultAction, EndsTheBarByTheSignalWithoutARestart)
{
    const EndCase& c = GetParam();
    BarProcess bar;
    for (auto& [fixture, name] : c.modules)
        bar.AddModule(fixture, name);
    bar.CaptureErrors();
    ASSERT_TRUE(bar.Start({}, c.settings));
    if (c.trigger) {
        ASSERT_TRUE(WaitForLogLine(bar, c.trigger, "ready")) << "the crasher's timer never beat";
        Trigger(bar, c.trigger);
    }
    if (c.sent) {
        ASSERT_TRUE(bar.WaitForSnapshot()) << "the bar never drew";
        bar.Signal(c.sent);
    }
    int status = bar.WaitForExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the bar ended: " << DescribeStatus(status);
    EXPECT_EQ(WTERMSIG(status), DefaultEnd(c.signal))
        << "the bar ended: " << DescribeStatus(status);

    std::vector<std::string> guard_lines;
    for (const std::string& line : bar.Errors()) {
        if (line.rfind("lintra: ", 0) == 0)
            guard_lines.push_back(line);
    }
    std::vector<std::string> expected;
    std::string modules = (bar.Folder().Path() / "modules").string();
    for (std::string line : c.lines)
        expected.push_back(line.replace(line.find("<m>"), 3, modules));
    EXPECT_EQ(guard_lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Crashes, DefaultAction,
    ::testing::Values(
        // The second module crashes in create_module and the bar starts again; then the first
        // crashes on its second start, within the window.
        EndCase { "SecondCrash: soon after a restart",
            { { "crasher.so", "a_crasher_second.so" }, { "crasher.so", "b_crasher_create.so" } },
            {}, nullptr, 0, SIGSEGV,
            { "lintra: the module <m>/b_crasher_create.so crashed with SIGSEGV; starting again "
              "without it",
                "lintra: the module <m>/a_crasher_second.so crashed with SIGSEGV; not started "
                "again: a crash within 10 s of a restart" } },
        // The module's view has abort for its virtual functions: the kit calls abort with no
        // code of the module's beneath it on the stack.
        EndCase { "KitCode: the kit's own code calls abort",
            { { "sized_31x15.so", "a_31x15.so" }, { "crasher.so", "b_crasher_kit.so" } }, {},
            "b_crasher_kit.so", 0, SIGABRT, {} },
        EndCase { "SentSignal: another process sends SIGSEGV",
            { { "sized_31x15.so", "a_31x15.so" }, { "crasher.so", "b_crasher_steady.so" } }, {},
            nullptr, SIGSEGV, SIGSEGV, {} },
        EndCase { "NoCrashGuard: NELK_DEBUG keeps the guard out",
            { { "sized_31x15.so", "a_31x15.so" }, { "crasher.so", "b_crasher_timer.so" } },
            { "NELK_DEBUG=1,nocrashguard" }, "b_crasher_timer.so", 0, SIGSEGV, {} }),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(':'));
    });

// The fatal signals whose handler the process has: SigCgt in its status, one bit a signal.
std::vector<int> CaughtFatalSignals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long long caught = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0)
            caught = std::stoull(line.substr(7), nullptr, 16);
    }
    std::vector<int> found;
    // NOTE: AddressSanitizer catches SIGSEGV, SIGBUS and SIGFPE itself; SIGILL and SIGABRT
    // tell the guard's handlers alone.
#if NELK_SANITIZED
    for (int signal : { SIGILL, SIGABRT })
#else
    for (int signal : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
#endif
        if (caught >> (signal - 1) & 1)
            found.push_back(signal);
    return found;
}

TEST_F(CrashTest, TheGuardInstallsItsHandlersOnlyWhenNotAskedToStayOut)
{
#if NELK_SANITIZED
    const std::vector<int> all = { SIGILL, SIGABRT };
#else
    const std::vector<int> all = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
#endif
    struct {
        const char* debug;
        std::vector<int> caught;
    } cases[] = { { nullptr, all }, { "NELK_DEBUG=1", all }, { "NELK_DEBUG=nocrashguard", {} },
        { "NELK_DEBUG=1,nocrashguard", {} } };
    for (const auto& c : cases) {
        BarProcess bar;
        AddModules(bar, "");
        ASSERT_TRUE(bar.Start(
            {}, c.debug ? std::vector<std::string> { c.debug } : std::vector<std::string> {}));
        ASSERT_TRUE(bar.WaitForSnapshot()) << "the bar never drew";
        EXPECT_EQ(CaughtFatalSignals(bar.Pid()), c.caught) << (c.debug ? c.debug : "no NELK_DEBUG");
        bar.Signal(SIGTERM);
        EXPECT_NE(bar.WaitForExit(), -1);
    }
}

TEST_F(CrashTest, UnderADebuggerTheGuardInstallsNothing)
{
    BarProcess folder;
    AddModules(folder, "");
    std::string lintra = (folder.Folder().Path() / "lintra").string();
    std::string snapshot = folder.Snapshot().string();
    std::vector<std::string> settings = app_testing::PlainEnvironment({ "NELK_DISPLAY=offscreen",
        "NELK_OFFSCREEN_SIZE=640x480", "NELK_OFFSCREEN_SNAPSHOT=" + snapshot });
    std::vector<char*> environment;
    for (std::string& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    char* arguments[] = { lintra.data(), nullptr };

    // This test is the bar's debugger: the child asks to be traced and stops at its exec.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
        execve(lintra.c_str(), arguments, environment.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
        GTEST_SKIP() << "this system lets no process trace its child";
    ASSERT_TRUE(WIFSTOPPED(status)) << DescribeStatus(status);
    ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
    bool drawn = app_testing::WaitForChange(
        folder.Folder().Path(), [&] { return fs::exists(snapshot); }, 30000);
    EXPECT_TRUE(drawn) << "the traced bar never drew";
    EXPECT_EQ(CaughtFatalSignals(pid), std::vector<int> {})
        << "a traced bar has no handler of the guard's";
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status))
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
}

TEST_F(CrashTest, EveryDescriptorTheBarOpensClosesOnExec)
{
    BarProcess bar;
    AddModules(bar, "");
    bar.AddModule("descriptors.so", "d_descriptors.so");
    ASSERT_TRUE(bar.Start());
    ASSERT_TRUE(WaitForLogLine(bar, "d_descriptors.so", "checked")) << "the module never looked";
    std::vector<std::string> log
        = Lines((bar.Folder().Path() / "modules" / "d_descriptors.so.log").string());
    EXPECT_EQ(log, (std::vector<std::string> { "create", "checked" }))
        << "descriptors that an exec would keep";
    bar.Signal(SIGTERM);
    EXPECT_NE(bar.WaitForExit(), -1);
}

TEST_F(CrashTest, AModuleLeftOutStaysOutThroughTheNextRestart)
{
    // The bar starts as a restart long ago left it: one crasher out by the record it got.
    // Another crashes now, beyond the window: the bar starts again without both.
    nelk::testing::Image fresh = FreshBarScreen();
    ASSERT_EQ(fresh.width, 640) << "a fresh bar of the two sized modules never drew";
    BarProcess bar;
    AddModules(bar, "timer");
    fs::path out = bar.AddModule("crasher.so", "b_crasher_steady.so");
    struct stat file;
    ASSERT_EQ(stat(out.c_str(), &file), 0);
    std::string record = "NELK_CRASH_RECORD=1;1;1;" + std::to_string(file.st_dev) + ","
        + std::to_string(file.st_ino) + "," + std::to_string(out.string().size()) + ":"
        + out.string() + ";";
    bar.CaptureErrors();
    ASSERT_TRUE(bar.Start({}, { record }));
    ASSERT_TRUE(WaitForLogLine(bar, CrasherName("timer"), "ready"))
        << "the crasher's timer never beat";
    Trigger(bar, CrasherName("timer"));
    ASSERT_TRUE(WaitForErrors(bar, 1)) << "the guard said nothing on standard error";
    EXPECT_EQ(WaitForScreen(bar, fresh), "") << "the bar is not back without both crashers";
    EXPECT_EQ(bar.Errors(),
        std::vector<std::string> { RestartLine(bar, CrasherName("timer"), "SIGSEGV") });
    EXPECT_FALSE(fs::exists(out.string() + ".log")) << "the module left out was never loaded";
    EXPECT_EQ(Lines((bar.Folder().Path() / "modules" / (CrasherName("timer") + ".log")).string()),
        (std::vector<std::string> { "create", "ready", "crashing" }))
        << "the other crasher saw no record in its environment, and ran once";
    bar.Signal(SIGTERM);
    int status = bar.WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
}

} // namespace
