// A module that crashes costs the bar a restart without it, in the same process, on the
// offscreen display: the bar is back with the other modules, as a fresh start without the
// module shows it, holding the descriptors such a start holds, after one line on standard
// error, and ends with status 0. What names no module, or comes too soon after a restart,
// takes the default action instead; and the guard can be kept out entirely.
#include "tests/crash/CrashTesting.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
        EXPECT_EQ(after, WithoutTheCrasher(before, crasher))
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
        CrashCase { "Overflow: of the window thread's stack in Draw", "overflow", "SIGSEGV", true },
        // Draw's last statement is a tail call into libc, which crashes: the kit's record of
        // the hook it called names the module.
        CrashCase { "Tail: Draw's last call, into libc, crashes", "tail", "SIGSEGV", true },
        // The same on the application's thread, beneath whose loop the program's main lies:
        // the walk stops at the kit's frame that called the hook, before main.
        CrashCase { "AppTail: a handler's last call on the application's thread", "apptail",
            "SIGSEGV", true },
        // Where the jump lands nothing is mapped, on a thread where the kit runs no hook: the
        // call's return address names the module.
        CrashCase {
            "Jump: through a null function pointer, on its own thread", "jump", "SIGSEGV", true }),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(':'));
    });

// What the test does once the bar is up.
enum class Action {
    nothing, // the bar crashes by itself
    trigger, // tells the crasher to crash
    terminate, // SIGTERM: the bar closes
    signal_module_thread, // SIGSEGV from here to the crasher's own thread, "crasher"
    debug_and_trigger, // attaches as a debugger, then tells the crasher to crash
};

struct EndCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> modules; // fixture, name
    std::vector<std::string> settings;
    Action action;
    int signal; // what ends the bar
    std::vector<std::string> lines; // the guard's, with "<m>" for the modules' folder
    friend void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
};

// The thread of the process with this name; 0 when it has none.
pid_t ThreadNamed(pid_t pid, const std::string& name)
{
    std::error_code error;
    for (const auto& task :
        fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string comm;
        std::istringstream file(process_testing::ReadProcFile(task.path() / "comm"));
        std::getline(file, comm);
        if (comm == name)
            return pid_t(std::stol(task.path().filename().string()));
    }
    return 0;
}

class DefaultAction : public CrashTest, public ::testing::WithParamInterface<EndCase> { };

TEST_P(DefaultAction, EndsTheBarByTheSignalWithoutARestart)
{
    const EndCase& c = GetParam();
    BarProcess bar;
    const char* crasher = nullptr;
    for (auto& [fixture, name] : c.modules) {
        bar.AddModule(fixture, name);
        if (std::string(fixture) == "crasher.so")
            crasher = name;
    }
    bar.CaptureErrors();
    ASSERT_TRUE(bar.Start({}, c.settings));
    if (c.action != Action::nothing) {
        ASSERT_TRUE(crasher && WaitForLogLine(bar, crasher, "ready"))
            << "the crasher's timer never beat";
    }
    switch (c.action) {
    case Action::nothing:
        break;
    case Action::trigger:
        Trigger(bar, crasher);
        break;
    case Action::terminate:
        bar.Signal(SIGTERM);
        break;
    case Action::signal_module_thread: {
        pid_t thread = ThreadNamed(bar.Pid(), "crasher");
        ASSERT_NE(thread, 0) << "the crasher's thread is not there";
        ASSERT_EQ(syscall(SYS_tgkill, bar.Pid(), thread, SIGSEGV), 0);
        break;
    }
    case Action::debug_and_trigger:
        // Attached to the main thread only: the crash comes on the window's thread, which goes
        // on unstopped, and the guard there finds the process traced.
        if (ptrace(PTRACE_SEIZE, bar.Pid(), nullptr, nullptr) != 0)
            GTEST_SKIP() << "this system lets no process trace its child";
        Trigger(bar, crasher);
        break;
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

const std::pair<const char*, const char*> sized = { "sized_31x15.so", "a_31x15.so" };

INSTANTIATE_TEST_SUITE_P(Crashes, DefaultAction,
    ::testing::Values(
        // The second module crashes in create_module and the bar starts again; then the first
        // crashes on its second start, within the window.
        EndCase { "SecondCrash: soon after a restart",
            { { "crasher.so", "a_crasher_second.so" }, { "crasher.so", "b_crasher_create.so" } },
            {}, Action::nothing, SIGSEGV,
            { "lintra: the module <m>/b_crasher_create.so crashed with SIGSEGV; starting again "
              "without it",
                "lintra: the module <m>/a_crasher_second.so crashed with SIGSEGV; not started "
                "again: a crash within 10 s of a restart" } },
        // The module's view has abort for its virtual functions: the kit calls abort with no
        // code of the module's beneath it on the stack.
        EndCase { "KitCode: the kit's own code calls abort",
            { sized, { "crasher.so", "b_crasher_kit.so" } }, {}, Action::trigger, SIGABRT, {} },
        // Sent to a thread that waits in the module's code: the stack names the module, the
        // sender does not.
        EndCase { "SentSignal: another process sends SIGSEGV to a module's thread",
            { sized, { "crasher.so", "b_crasher_thread.so" } }, {}, Action::signal_module_thread,
            SIGSEGV, {} },
        EndCase { "Terminated: a module crashes in its destructor as the bar ends on SIGTERM",
            { sized, { "crasher.so", "b_crasher_destructor.so" } }, {}, Action::terminate, SIGSEGV,
            {} },
        // The window closes and deletes the module's view while the application has not yet
        // seen the quit request: the window's closing alone stands the guard down.
        EndCase { "Closing: a module crashes in its destructor as its window closes",
            { sized, { "crasher.so", "b_crasher_closing.so" } }, {}, Action::trigger, SIGSEGV, {} },
        EndCase { "Debugger: one attached once the bar runs",
            { sized, { "crasher.so", "b_crasher_timer.so" } }, {}, Action::debug_and_trigger,
            SIGSEGV, {} },
        EndCase { "NoCrashGuard: NELK_DEBUG keeps the guard out",
            { sized, { "crasher.so", "b_crasher_timer.so" } }, { "NELK_DEBUG=1,nocrashguard" },
            Action::trigger, SIGSEGV, {} }),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(':'));
    });

// A process the test starts itself: it gets SIGKILL when the test's process ends
// (PR_SET_PDEATHSIG), and is killed and reaped when the test leaves, whichever way it leaves,
// traced or not. Its standard input and output are /dev/null, so that no pipe of the test's
// runner stays open in it.
class OwnChild {
public:
    OwnChild() = default;
    ~OwnChild() { Kill(); }
    OwnChild(const OwnChild&) = delete;
    OwnChild& operator=(const OwnChild&) = delete;

    // Forks; in the child, before_exec runs (async-signal-safe calls only) and then the
    // program, with its standard error going to errors when given. False when the fork failed.
    bool Start(const std::string& program, char* const* arguments, char* const* environment,
        const fs::path& errors = {}, void (*before_exec)() = nullptr)
    {
        std::string errors_path = errors.string();
        pid_t parent = getpid();
        pid = fork();
        if (pid != 0)
            return pid > 0;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (!errors_path.empty()) {
            int file = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(file, STDERR_FILENO);
        }
        close_range(STDERR_FILENO + 1, ~0U, 0);
        if (before_exec)
            before_exec();
        execve(program.c_str(), arguments, environment);
        _exit(127);
    }
    pid_t Pid() const { return pid; }
    // The test has reaped it itself.
    void Reaped() { pid = -1; }
    // Its wait status once it ends, or -1 while it still runs after the bound.
    int WaitForExit(int timeout_ms)
    {
        int status = app_testing::WaitForExit(pid, timeout_ms);
        if (status != -1)
            pid = -1;
        return status;
    }
    void Kill()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status))
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

struct HostCase {
    const char* name;
    const char* mode;
    bool restarts;
    bool own_handler; // CRASH_HOST_HANDLER: the program's SIGSEGV handler ends in abort()
    friend void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }
};

class HostProgram : public CrashTest, public ::testing::WithParamInterface<HostCase> { };

// Another program of the kit, not the bar: its own code crashing with a module beneath it on
// the stack names no module; the module's own crash restarts this program too.
TEST_P(HostProgram, TheProgramsOwnCodeNamesNoModule)
{
    const HostCase& c = GetParam();
    app_testing::TempFolder folder;
    fs::path module = folder.Copy(NELK_FIXTURE_DIR "/crasher.so", CrasherName(c.mode));
    fs::path errors = folder.Path() / "errors.txt";
    std::vector<std::string> settings = app_testing::PlainEnvironment({ "NELK_DISPLAY=offscreen",
        c.own_handler ? "CRASH_HOST_HANDLER=1" : "CRASH_HOST_HANDLER" });
    std::vector<char*> environment;
    for (std::string& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    std::string host = CRASH_HOST, path = module.string();
    char* arguments[] = { host.data(), path.data(), nullptr };
    OwnChild program;
    ASSERT_TRUE(program.Start(host, arguments, environment.data(), errors));
    int status = program.WaitForExit(30000);
    ASSERT_NE(status, -1) << "the program still runs";
    std::vector<std::string> lines = Lines(errors.string());
    if (c.restarts) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the program, started again without its module, quits: " << DescribeStatus(status);
        EXPECT_EQ(lines,
            std::vector<std::string> { "crash_host: the module " + path
                + " crashed with SIGSEGV; starting again without it" });
    } else {
        // The disposition from before the guard takes over, the program's own handler too,
        // and what it does next (an abort) is not the guard's.
        ASSERT_TRUE(WIFSIGNALED(status)) << DescribeStatus(status);
        EXPECT_EQ(WTERMSIG(status), c.own_handler ? SIGABRT : DefaultEnd(SIGSEGV))
            << DescribeStatus(status);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "crash_host's own handler"),
            c.own_handler ? 1 : 0);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.rfind("crash_host:", 0) == 0; }),
            0)
            << "the guard names no module";
    }
}

INSTANTIATE_TEST_SUITE_P(Crashes, HostProgram,
    ::testing::Values(
        HostCase { "OwnCode: the program's code, called by the module", "host", false, false },
        HostCase {
            "OwnHandler: the same, and the program's own handler aborts", "host", false, true },
        HostCase { "ModuleCode: the module's create_module", "create", true, false }),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(':'));
    });

// The fatal signals whose handler the process has: SigCgt in its status, one bit a signal.
std::vector<int> CaughtFatalSignals(pid_t pid)
{
    std::istringstream status(
        process_testing::ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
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
    OwnChild traced;
    ASSERT_TRUE(traced.Start(lintra, arguments, environment.data(), {}, [] {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
    }));
    pid_t pid = traced.Pid();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
        traced.Reaped();
        GTEST_SKIP() << "this system lets no process trace its child";
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << DescribeStatus(status);
    ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
    bool drawn = app_testing::WaitForChange(
        folder.Folder().Path(), [&] { return fs::exists(snapshot); }, 30000);
    EXPECT_TRUE(drawn) << "the traced bar never drew";
    EXPECT_EQ(CaughtFatalSignals(pid), std::vector<int> {})
        << "a traced bar has no handler of the guard's";
}

TEST_F(CrashTest, EveryDescriptorTheBarOpensClosesOnExec)
{
    ExpectEveryDescriptorClosesOnExec();
}

// What /proc says of a process: its state, parent and process group; group 0 when it has gone.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
};

ProcessStat StatOf(pid_t pid)
{
    std::string line = process_testing::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid pgrp ...", where the name may hold spaces and parentheses.
    ProcessStat stat;
    size_t after_name = line.rfind(')');
    if (after_name != std::string::npos)
        std::istringstream(line.substr(after_name + 1)) >> stat.state >> stat.parent >> stat.group;
    return stat;
}

// Every process in the group, zombies too: "pid, state S, parent ppid".
std::vector<std::string> ProcessesOfGroup(pid_t group)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        ProcessStat stat = StatOf(pid_t(std::stol(name)));
        if (stat.group == group)
            found.push_back(
                name + ", state " + stat.state + ", parent " + std::to_string(stat.parent));
    }
    return found;
}

// The processes of a command that the old bar ran, by handles that stay theirs whatever ids
// come later. The test is their reaper while it runs: a process orphaned by the old group's
// shell comes to it, so that /proc shows what the bar left, whoever the system's reaper is.
// At the end each still there is killed and, once it is this process's, reaped.
class OldCommand {
public:
    OldCommand() { subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~OldCommand()
    {
        for (const Watched& process : watched) {
            syscall(SYS_pidfd_send_signal, process.handle, SIGKILL, nullptr, 0);
            siginfo_t info {};
            waitid(P_PID, id_t(process.pid), &info, WEXITED);
            close(process.handle);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    bool subreaper = false;
    bool Watch(pid_t pid)
    {
        int handle = int(syscall(SYS_pidfd_open, pid, 0));
        if (handle >= 0)
            watched.push_back({ pid, handle });
        return handle >= 0;
    }
    // The processes that still run after the bound.
    std::vector<pid_t> StillRunning()
    {
        auto deadline = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(process_testing::wait_ms);
        std::vector<pid_t> running;
        for (const Watched& process : watched) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ended = { process.handle, POLLIN, 0 };
            if (poll(&ended, 1, int(std::max<int64_t>(left.count(), 0))) != 1)
                running.push_back(process.pid);
        }
        return running;
    }

private:
    struct Watched {
        pid_t pid;
        int handle;
    };
    std::vector<Watched> watched;
};

struct CommandCase {
    const char* name;
    const char* mode; // the crasher's
    bool restarts; // else the default action ends the bar, by signal
    int signal;
    friend void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }
};

class CommandOfTheOldBar : public CrashTest, public ::testing::WithParamInterface<CommandCase> { };

// The process group of a command that the bar runs (the command module's shell, and the sleep
// it started) ends with the bar that ran it. Before a restart the guard kills it and reaps the
// shell: the restarted bar knows nothing of the old bar's children, and would never end or
// reap them. Before a default action it kills it too: nothing of the bar runs on.
TEST_P(CommandOfTheOldBar, EndsWithIt)
{
    const CommandCase& c = GetParam();
    OldCommand old;
    ASSERT_TRUE(old.subreaper);
    BarProcess bar;
    AddModules(bar, c.mode);
    fs::path groups = bar.Folder().Path() / "groups";
    bar.Folder().Copy(COMMAND_MODULE, "modules/d_command.so");
    bar.Folder().Write("modules/d_command.conf",
        "exec = sleep 600 & echo \"$$ $!\" >> '" + groups.string()
            + "'; wait\ninterval = once\ntimeout = none\n");
    bar.CaptureErrors();
    ASSERT_TRUE(bar.Start());
    auto runs = [&] { return Lines(groups.string()); };
    ASSERT_TRUE(app_testing::WaitForChange(
        bar.Folder().Path(), [&] { return runs().size() == 1; }, 30000))
        << "the command never ran";
    pid_t shell = 0, sleeper = 0;
    std::istringstream(runs()[0]) >> shell >> sleeper;
    ASSERT_TRUE(shell > 0 && sleeper > 0) << runs()[0];
    ASSERT_TRUE(old.Watch(shell) && old.Watch(sleeper)) << "the command's processes are gone";
    ASSERT_EQ(StatOf(sleeper).group, shell) << "the sleep is in the shell's process group";

    std::string crasher = CrasherName(c.mode);
    ASSERT_TRUE(WaitForLogLine(bar, crasher, "ready")) << "the crasher's timer never beat";
    Trigger(bar, crasher);
    if (c.restarts) {
        ASSERT_TRUE(WaitForErrors(bar, 1)) << "the guard said nothing on standard error";
        ASSERT_TRUE(app_testing::WaitForChange(
            bar.Folder().Path(), [&] { return runs().size() == 2; }, 30000))
            << "the restarted bar never ran the command again";
        EXPECT_EQ(bar.Errors(), std::vector<std::string> { RestartLine(bar, crasher, "SIGSEGV") });
    } else {
        int status = bar.WaitForExit();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the bar ended: " << DescribeStatus(status);
        EXPECT_EQ(WTERMSIG(status), DefaultEnd(c.signal)) << DescribeStatus(status);
    }

    EXPECT_EQ(old.StillRunning(), std::vector<pid_t> {})
        << "processes of the old bar's command (shell " << shell << ", sleep " << sleeper
        << ") still run";
    // What the bar no longer parents is this process's to reap: the sleep once its shell has
    // gone, and the shell too once the bar has.
    for (pid_t pid : { sleeper, shell }) {
        siginfo_t info {};
        waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG);
    }
    EXPECT_EQ(ProcessesOfGroup(shell), std::vector<std::string> {})
        << "processes of the old command's group are left";

    if (c.restarts) {
        bar.Signal(SIGTERM);
        int status = bar.WaitForExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    }
}

INSTANTIATE_TEST_SUITE_P(Crashes, CommandOfTheOldBar,
    ::testing::Values(
        CommandCase { "Restart: a module crashes in its timer", "timer", true, SIGSEGV },
        CommandCase {
            "DefaultAction: the kit calls abort, with no module beneath", "kit", false, SIGABRT }),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(':'));
    });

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
