/*
 * Starts child processes, waits for them and reads their threads' state from /proc. Spawn prepares
 * the arguments and the environment in the parent, then forks and execs; its pid goes to
 * WaitForExit or Stop, which also reap the child, so a pid must not be used once a status has come
 * back. The idle check waits until the threads sleep, counts their context switches, lets
 * WaitForExit time out as the watch, and counts again.
 */
#include "tests/support/Processes.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace process_testing {

namespace {

// A name with a slash stays as it is; otherwise the first PATH folder with an executable of that
// name wins. A name found nowhere comes back unchanged, and execve then tries it in the working
// folder alone.
std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = getenv("PATH");
    std::stringstream folders(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

// Voluntary context switches of every thread, by thread id and name.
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
        // Read whole with read(2): a thread may end between the open and the read, which a
        // stream reports by throwing.
        std::istringstream status(ReadProcFile(tasks + "/" + entry->d_name + "/status"));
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
    // Threads are looked at one after another, so one seen asleep may be woken by one looked at
    // later; the second pass makes that less likely to be missed.
    for (int pass = 0; pass < 2; pass++) {
        DIR* folder = opendir(tasks.c_str());
        if (!folder)
            return false;
        bool sleeping = true;
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            std::string all = ReadProcFile(tasks + "/" + entry->d_name + "/stat");
            // A thread's name may itself hold spaces and brackets, so the state letter is found
            // from the last one: in "7 (a) b) S 1" it stands two places after it. A thread that
            // has ended reads as "" and counts as awake.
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

} // namespace

std::string ReadProcFile(const std::string& path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    close(fd);
    return text;
}

pid_t Spawn(const std::vector<std::string>& arguments, const Environment& environment, int keep_fd)
{
    std::string program = FindProgram(arguments.at(0));
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The environment is built before the fork: the child only calls what is safe there.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; variable++) {
        std::string entry = *variable;
        bool replaced = false;
        // The = is part of the comparison, so that setting HOME leaves HOMEPAGE alone.
        for (auto& [name, value] : environment)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced)
            variables.push_back(entry);
    }
    for (auto& [name, value] : environment) {
        if (!value.empty())
            variables.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // These pointers lead into variables, which must not change from here to the execve.
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    bool verbose = getenv("NELK_TEST_VERBOSE") != nullptr;

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The signal comes when the thread that forked ends, not just the whole process, so that
    // thread must outlive the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl sends no signal any more; the changed parent pid shows
    // it.
    if (getppid() != parent)
        _exit(127);
    // The copy made by dup2 stays open across the execve even when keep_fd itself is
    // close-on-exec.
    if (keep_fd >= 0)
        dup2(keep_fd, 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    if (!verbose) {
        dup2(null, 1);
        dup2(null, 2);
    }
    // The kit blocks SIGINT, SIGTERM and SIGHUP; a child starts with nothing blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed; the test sees 127, as from a shell.
    _exit(127);
}

int WaitForExit(pid_t pid, int timeout_ms)
{
    // A pidfd becomes readable when the process ends, which gives waitpid the timeout it lacks. On
    // a timeout the child is left unreaped, so it can be waited for again.
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd fd = { pidfd, POLLIN, 0 };
        int ready = poll(&fd, 1, timeout_ms);
        close(pidfd);
        if (ready == 0)
            return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGTERM, signal 15, gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int Run(const std::vector<std::string>& arguments, const Environment& environment)
{
    pid_t pid = Spawn(arguments, environment);
    if (pid < 0)
        return -1;
    int status = WaitForExit(pid);
    if (status == -1) {
        kill(pid, SIGKILL);
        // Reaps the killed child; the status returned stays -1, which tells the caller of the
        // timeout.
        WaitForExit(pid);
    }
    return status;
}

int Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = WaitForExit(pid);
    if (status == -1) {
        kill(pid, SIGKILL);
        WaitForExit(pid);
    }
    return status;
}

bool WaitUntilAsleep(pid_t pid, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The look that saw them asleep is the answer: a thread may wake just after it, and
    // looking again could say otherwise long before the deadline.
    bool asleep = false;
    while (!(asleep = AllThreadsSleep(pid)) && std::chrono::steady_clock::now() < deadline)
        sched_yield();
    return asleep;
}

std::string WakeUpsWhileIdle(pid_t pid, int watch_ms)
{
    if (!WaitUntilAsleep(pid))
        return "its threads never all went to sleep";
    std::map<std::string, long> before = ContextSwitches(pid);
    // The watch: the process must neither end nor wake.
    if (WaitForExit(pid, watch_ms) != -1)
        return "it ended while it was watched";
    std::map<std::string, long> after = ContextSwitches(pid);
    std::string woken;
    for (auto& [thread, count] : after) {
        auto found = before.find(thread);
        // A thread that was not there before counts with all its switches; one that went from 12
        // to 15 is reported as waking 3 times.
        long switches = found == before.end() ? count : count - found->second;
        if (switches != 0)
            woken += "thread " + thread + " woke " + std::to_string(switches) + " times; ";
    }
    // A thread that has gone leaves no entry to compare, so the number of threads is checked as
    // well.
    if (after.size() != before.size())
        woken += "threads came or went; ";
    return woken;
}

} // namespace process_testing
