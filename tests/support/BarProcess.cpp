/*
 * Runs programs as child processes for tests, with a chosen environment and bounded waits, and
 * reads back what they wrote. RunProcess takes a program from start to end in one call, while
 * BarProcess keeps the bar running between calls: modules are added, Start spawns it, the waits
 * follow its progress, and WaitForExit or the destructor reaps it. Both build on posix_spawn and
 * on the free WaitForExit, whose -1 means that no wait status was obtained and the child may still
 * need reaping.
 */
#include "tests/support/BarProcess.h"
#include "tests/support/Processes.h"

#include <png.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace app_testing {

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

bool HasLine(const std::string& path, const std::string& line)
{
    for (const std::string& candidate : Lines(path)) {
        if (candidate == line)
            return true;
    }
    return false;
}

// For "a b c" and index 1 the loop reads "a", then "b", and returns "b"; a line with too few words
// gives an empty string.
std::string Field(const std::string& line, size_t index)
{
    std::istringstream words(line);
    std::string word;
    for (size_t i = 0; i <= index; i++) {
        if (!(words >> word))
            return "";
    }
    return word;
}

fs::perms Umask()
{
    // The umask call reports the old mask only by setting a new one, so the mask is put back at
    // once.
    mode_t mask = umask(0);
    umask(mask);
    return fs::perms(mask);
}

bool WaitForChange(const fs::path& folder, const std::function<bool()>& condition, int timeout_ms)
{
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return condition();
    // The watch is set before the condition is first checked; a change that came between a check
    // and a later watch would go unnoticed until the timeout.
    inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool met = condition();
    while (!met) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // A signal that interrupts poll is no failure: the condition is checked again and the next
        // round waits only for the time left before the deadline.
        pollfd ready = { watch, POLLIN, 0 };
        if (poll(&ready, 1, int(left.count())) < 0 && errno != EINTR)
            break;
        alignas(inotify_event) char buffer[4096];
        // Empties the queue, since unread events would make the next poll return at once. The
        // descriptor is non-blocking, so read fails and ends the loop when nothing is left.
        while (read(watch, buffer, sizeof(buffer)) > 0) { }
        met = condition();
    }
    close(watch);
    return met;
}

int WaitForExit(pid_t process, int timeout_ms)
{
    int handle = int(syscall(SYS_pidfd_open, process, 0));
    if (handle >= 0) {
        // A pidfd becomes readable when its process ends, which gives the wait a time limit that
        // waitpid lacks. Reading the status and reaping the child are still left to waitpid.
        pollfd ended = { handle, POLLIN, 0 };
        int ready = poll(&ended, 1, timeout_ms);
        close(handle);
        if (ready <= 0)
            return -1;
    }
    int status = 0;
    return waitpid(process, &status, 0) == process ? status : -1;
}

ProcessResult RunProcess(const std::vector<std::string>& words,
    const std::vector<std::string>& environment, const fs::path& folder, int timeout_ms)
{
    ProcessResult result;
    // posix_spawn wants arrays of writable char pointers ending in null. The pointers lead into
    // these copies, which must stay unchanged until the spawn is done.
    std::vector<std::string> argument_words = words, setting_words = environment;
    std::vector<char*> arguments, settings;
    for (auto& word : argument_words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    for (auto& setting : setting_words)
        settings.push_back(setting.data());
    settings.push_back(nullptr);
    if (words.empty())
        return result;

    // Output goes to files rather than pipes, so a child that writes a lot cannot block on a full
    // pipe while this process only waits for its end. Their own folder keeps them out of the
    // program's working folder.
    TempFolder outputs;
    fs::path out = outputs.Path() / "out", err = outputs.Path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    bool started
        = posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), settings.data())
        == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        result.err = "cannot start " + words[0];
        return result;
    }
    int status = WaitForExit(pid, timeout_ms);
    if (status == -1) {
        // After the kill the child still has to be waited for, or it would remain as a zombie. The
        // result's status stays -1, as it does for a child ended by a signal.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    auto contents = [](const fs::path& path) {
        std::ifstream file(path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    result.out = contents(out);
    result.err = contents(err);
    return result;
}

std::vector<std::string> PlainEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> settings;
    for (char** variable = environ; *variable; variable++) {
        if (std::strncmp(*variable, "DISPLAY=", 8) != 0
            && std::strncmp(*variable, "WAYLAND_DISPLAY=", 16) != 0
            && std::strncmp(*variable, "NELK_", 5) != 0)
            settings.push_back(*variable);
    }
    for (const std::string& setting : extra) {
        // "A=1" gives the name "A=", drops an existing "A=0" and adds "A=1"; a bare "A" only drops
        // it. The "=" in the name keeps "A" from matching "AB=2". Since each setting replaces
        // earlier ones of its name, the last one in the list wins.
        size_t equals = setting.find('=');
        std::string name
            = (equals == std::string::npos ? setting : setting.substr(0, equals)) + "=";
        std::erase_if(settings, [&](const std::string& old) { return old.rfind(name, 0) == 0; });
        if (equals != std::string::npos)
            settings.push_back(setting);
    }
    return settings;
}

BarProcess::BarProcess()
{
    fs::path executable = folder.Copy(NELK_BUILD_DIR "/lintra", "lintra");
    fs::permissions(executable, fs::perms::owner_all, fs::perm_options::add);
    folder.MakeFolder("modules");
}

BarProcess::~BarProcess()
{
    // The pid is signalled only while the child is unreaped, because afterwards the system may
    // give the number to another process. The test for a positive pid matters too: kill with -1
    // would signal every process this user may signal.
    if (pid > 0 && !reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

fs::path BarProcess::AddModule(const std::string& fixture, const std::string& name)
{
    return folder.Copy(std::string(NELK_FIXTURE_DIR) + "/" + fixture, "modules/" + name);
}

bool BarProcess::Start(
    const std::vector<std::string>& extra, const std::vector<std::string>& overrides)
{
    std::vector<std::string> wanted = { "NELK_DISPLAY=offscreen", "NELK_OFFSCREEN_SIZE=640x480",
        "NELK_OFFSCREEN_SNAPSHOT=" + Snapshot().string() };
    // Overrides come after the defaults, so PlainEnvironment lets them replace or remove the
    // display settings.
    wanted.insert(wanted.end(), overrides.begin(), overrides.end());
    std::vector<std::string> settings = PlainEnvironment(wanted);
    std::vector<char*> environment;
    for (auto& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    std::vector<std::string> words = { (folder.Path() / "lintra").string() };
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> arguments;
    for (auto& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The bar inherits nothing of the test's above standard error.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (capture_errors) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
            (folder.Path() / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    bool started = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, arguments.data(),
                       environment.data())
        == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

std::vector<std::string> BarProcess::Errors() const
{
    return Lines((folder.Path() / "errors.txt").string());
}

bool BarProcess::WaitForSnapshot(int timeout_ms)
{
    // A snapshot that already exists counts, so the wait returns at once if one was written
    // earlier.
    return WaitForChange(
        folder.Path(), [&] { return fs::exists(Snapshot()); }, timeout_ms);
}

bool BarProcess::WaitUntilSignalsHeld(int timeout_ms)
{
    // SigBlk in the process's status is the main thread's mask, in hexadecimal.
    auto held = [&] {
        std::istringstream status(
            process_testing::ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                // Skips the seven characters of "SigBlk:"; strtoull passes over the blank that
                // follows. Signal n is bit n - 1, so SIGTERM, 15, is bit 14, and a mask of 4000 in
                // hexadecimal means it is blocked.
                unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
                return (mask >> (SIGTERM - 1) & 1) != 0;
            }
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!held()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Files in /proc send no inotify events, so the status is read again and again instead of
        // going through WaitForChange.
        std::this_thread::yield();
    }
    return true;
}

void BarProcess::Signal(int signal)
{
    kill(pid, signal);
}

int BarProcess::WaitForExit(int timeout_ms)
{
    int status = app_testing::WaitForExit(pid, timeout_ms);
    // Only a real status marks the child as reaped; after a timeout the destructor still has to
    // kill it.
    reaped = status != -1;
    return status;
}

std::string DescribeStatus(int status)
{
    if (status == -1)
        return "still running";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace app_testing
