// How long a module's crash keeps the bar off the screen: from the crash to the restarted
// bar shown again, beside a fresh start's time from exec to shown.
//
//   crash_restart_time [ROUNDS]        (20 unless given)
//
// The bar is a copy of build/lintra with three modules: a 31 x 15 one, the crasher fixture
// that crashes in its timer's message when told to, and a 20 x 25 one. Each round starts it,
// waits until it is shown and the crasher's timer beats, tells the crasher to crash, and waits
// until the bar is shown again; then ends it with SIGTERM. "Shown" is, on X11 (a private
// Xvfb the benchmark starts), the MapNotify of the bar's window on the root, which a
// connection of the benchmark's own watches; on the offscreen display, the first snapshot the
// bar writes (its rename into place, seen through inotify). The crash's time is the one the
// crasher writes just before it crashes. All times are CLOCK_MONOTONIC, in milliseconds.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

double NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Starts the bar; its standard error goes to errors when given, else to /dev/null.
pid_t Start(const std::vector<std::string>& words, const std::vector<std::string>& settings,
    int errors = -1)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; variable++) {
        if (std::strncmp(*variable, "NELK_", 5) != 0 && std::strncmp(*variable, "DISPLAY=", 8)
            && std::strncmp(*variable, "WAYLAND_DISPLAY=", 16))
            variables.push_back(*variable);
    }
    variables.insert(variables.end(), settings.begin(), settings.end());
    std::vector<char*> argv, envp;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(errors >= 0 ? errors : null, 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Waits, looking again at each inotify event of folder, until done(); false after 30 s.
bool WaitInFolder(int watch, const std::function<bool(const char* name)>& done)
{
    double deadline = NowMs() + 30000;
    for (;;) {
        if (done(nullptr))
            return true;
        pollfd ready = { watch, POLLIN, 0 };
        int left = int(deadline - NowMs());
        if (left <= 0 || poll(&ready, 1, left) <= 0)
            return false;
        alignas(inotify_event) char buffer[4096];
        ssize_t length = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + at);
            if (event->len && done(event->name))
                return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

bool HasLine(const fs::path& file, const std::string& line)
{
    std::ifstream in(file);
    for (std::string read; std::getline(in, read);) {
        if (read == line)
            return true;
    }
    return false;
}

struct Round {
    double fresh_ms = -1;
    double restart_ms = -1;
};

class Bench {
public:
    explicit Bench(fs::path folder)
        : folder(std::move(folder))
        , modules(this->folder / "modules")
        , crasher(modules / "b_crasher_timer.so")
    {
    }

    void Clean()
    {
        for (const char* suffix : { ".log", ".go", ".crashed" })
            fs::remove(crasher.string() + suffix);
        fs::remove(folder / "shot.png");
    }

    double CrashTimeMs()
    {
        std::ifstream in(crasher.string() + ".crashed");
        long long nanoseconds = -1;
        in >> nanoseconds;
        return nanoseconds < 0 ? -1 : double(nanoseconds) / 1e6;
    }

    // Once the bar is up: waits for the crasher's beat, makes it crash.
    bool Crash(int watch)
    {
        fs::path log = crasher.string() + ".log";
        if (!WaitInFolder(watch, [&](const char*) { return HasLine(log, "ready"); }))
            return false;
        std::ofstream(crasher.string() + ".go") << "go\n";
        return true;
    }

    fs::path folder, modules, crasher;
};

Round X11Round(Bench& bench, const std::string& display, xcb_connection_t* connection)
{
    Round round;
    bench.Clean();
    int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, bench.modules.c_str(), IN_CLOSE_WRITE | IN_CREATE | IN_MODIFY);
    auto wait_for_map = [&](double* at) {
        double deadline = NowMs() + 30000;
        xcb_flush(connection);
        while (NowMs() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped) {
                    *at = NowMs();
                    return true;
                }
            }
            pollfd readable = { xcb_get_file_descriptor(connection), POLLIN, 0 };
            poll(&readable, 1, 100);
        }
        return false;
    };
    double started = NowMs(), mapped = 0, remapped = 0;
    pid_t bar = Start(
        { (bench.folder / "lintra").string() }, { "NELK_DISPLAY=x11", "DISPLAY=" + display });
    if (wait_for_map(&mapped))
        round.fresh_ms = mapped - started;
    if (bench.Crash(watch) && wait_for_map(&remapped) && bench.CrashTimeMs() > 0)
        round.restart_ms = remapped - bench.CrashTimeMs();
    Stop(bar);
    close(watch);
    return round;
}

Round OffscreenRound(Bench& bench)
{
    Round round;
    bench.Clean();
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, bench.folder.c_str(), IN_MOVED_TO);
    inotify_add_watch(watch, bench.modules.c_str(), IN_CLOSE_WRITE | IN_CREATE | IN_MODIFY);
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0)
        return round;
    auto snapshot = [](const char* name) { return name && std::strcmp(name, "shot.png") == 0; };
    double started = NowMs();
    pid_t bar = Start({ (bench.folder / "lintra").string() },
        { "NELK_DISPLAY=offscreen", "NELK_OFFSCREEN_SIZE=640x480",
            "NELK_OFFSCREEN_SNAPSHOT=" + (bench.folder / "shot.png").string() },
        errors[1]);
    close(errors[1]);
    if (WaitInFolder(watch, snapshot))
        round.fresh_ms = NowMs() - started;
    // NOTE: the guard's line comes after the crash and before the exec: a snapshot that was
    // renamed before it is the old program's, and its notice is read and dropped here.
    char line[4096];
    pollfd said = { errors[0], POLLIN, 0 };
    if (bench.Crash(watch) && poll(&said, 1, 30000) == 1
        && read(errors[0], line, sizeof line) > 0) {
        alignas(inotify_event) char buffer[4096];
        while (read(watch, buffer, sizeof buffer) > 0) { }
        double crashed = bench.CrashTimeMs();
        if (crashed > 0 && WaitInFolder(watch, snapshot))
            round.restart_ms = NowMs() - crashed;
    }
    Stop(bar);
    close(errors[0]);
    close(watch);
    return round;
}

void Report(const char* display, std::vector<Round> rounds)
{
    auto figures = [&](double Round::*field, const char* what) {
        std::vector<double> values;
        for (const Round& round : rounds) {
            if (round.*field >= 0)
                values.push_back(round.*field);
        }
        if (values.empty()) {
            std::printf("%-10s %-22s no round succeeded\n", display, what);
            return;
        }
        std::sort(values.begin(), values.end());
        std::printf("%-10s %-22s median %7.1f ms  min %7.1f  p90 %7.1f  max %7.1f  (%zu of %zu)\n",
            display, what, values[values.size() / 2], values.front(),
            values[std::min(values.size() - 1, values.size() * 9 / 10)], values.back(),
            values.size(), rounds.size());
    };
    figures(&Round::fresh_ms, "fresh start to shown");
    figures(&Round::restart_ms, "crash to shown again");
}

// A private Xvfb: its display name, or "" when it cannot be started.
std::string StartXvfb(pid_t* server)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    *server = fork();
    if (*server == 0) {
        dup2(fds[1], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp",
            "-noreset", nullptr);
        _exit(127);
    }
    close(fds[1]);
    char number[32] = {};
    ssize_t length = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (length <= 0)
        return "";
    // NOTE: appended, not ":" + std::string: GCC 12 takes that for an overlapping copy.
    std::string display = ":";
    display.append(number, std::strcspn(number, "\n"));
    return display;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    signal(SIGCHLD, SIG_DFL);
    char pattern[] = "/tmp/lintra-restart-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    Bench bench(pattern);
    fs::create_directory(bench.modules);
    fs::copy_file(LINTRA_BUILD_DIR "/lintra", bench.folder / "lintra");
    fs::copy_file(FIXTURE_DIR "/sized_31x15.so", bench.modules / "a_31x15.so");
    fs::copy_file(FIXTURE_DIR "/crasher.so", bench.crasher);
    fs::copy_file(FIXTURE_DIR "/sized_20x25.so", bench.modules / "c_20x25.so");

    std::vector<Round> offscreen;
    for (int i = 0; i <= rounds; i++) {
        Round round = OffscreenRound(bench);
        if (i > 0) // the first is a warm-up
            offscreen.push_back(round);
    }
    Report("offscreen", offscreen);

    // NOTE: an Xvfb can lose the display number it picked to one that another starts at the
    // same moment, and end: a few tries.
    pid_t server = -1;
    std::string display;
    for (int attempt = 0; attempt < 3 && display.empty(); attempt++) {
        if (server > 0)
            waitpid(server, nullptr, 0);
        display = StartXvfb(&server);
    }
    xcb_connection_t* connection
        = display.empty() ? nullptr : xcb_connect(display.c_str(), nullptr);
    if (connection && !xcb_connection_has_error(connection)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        std::vector<Round> x11;
        for (int i = 0; i <= rounds; i++) {
            Round round = X11Round(bench, display, connection);
            if (i > 0)
                x11.push_back(round);
        }
        Report("x11", x11);
        xcb_disconnect(connection);
    } else {
        std::printf("x11        no Xvfb\n");
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    fs::remove_all(bench.folder);
    return 0;
}
