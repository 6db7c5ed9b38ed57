// The command runner (nelk/command.h). One thread per runner does everything that can wait:
// it spawns, reads, times and reaps; the runner's operations only queue a request for it and
// wake it through an eventfd. The thread is the only one that reaps its children, so it knows
// at every moment whether a child's process id (and so its process group's) is still held by
// that child: a group is signalled only while its leader has not been reaped, and so can
// never be another process's group. Every child's group is also in a table that the crash
// guard kills before it starts the program again (ChildGroups.h); a child the guard has taken
// is neither signalled nor reaped here any more.
#include <nelk/command.h>

#include "command/ChildGroups.h"
#include "command/Utf8.h"
#include "support/ProgramName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace nelk::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kill_grace(1000);
// How long a run's output may stay open once its command has exited and its group is killed:
// only a helper that left the group (setsid) could hold it that long.
constexpr milliseconds drain_grace(200);
constexpr milliseconds least_between_lines(50);
constexpr milliseconds short_run(1000);
constexpr microseconds longest_backoff(60000000);

void Say(const std::string& text)
{
    std::string line = std::string(ProgramName()) + ": " + text + "\n";
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

// A descriptor at 3 or above, so that a dup2 to 0, 1 or 2 in the child never meets itself.
int AboveStandard(int descriptor)
{
    if (descriptor < 0 || descriptor > 2)
        return descriptor;
    int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    close(descriptor);
    return moved;
}

int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// The program's environment with the variables on top, as strings for exec.
std::vector<std::string> EnvironmentWith(const command_environment& extra)
{
    std::vector<std::string> variables;
    for (char** setting = environ; setting && *setting; setting++) {
        std::string_view text(*setting);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = std::any_of(extra.begin(), extra.end(),
            [&](const auto& variable) { return variable.first == name; });
        if (!replaced)
            variables.emplace_back(text);
    }
    for (const auto& [name, value] : extra)
        variables.push_back(name + "=" + value);
    return variables;
}

struct Child {
    pid_t pid = -1;
    int slot = -1; // in the table of groups (ChildGroups.h), through which it is signalled
    int pidfd = -1;
    int output = -1; // the read end of its standard output; -1 when not read or closed
};

// Spawns /bin/sh -c command as the header says. With read_output, its standard output is a
// pipe whose read end comes back in the child; otherwise /dev/null.
bool Spawn(const std::string& command, const command_environment& environment, bool read_output,
    Child* child)
{
    // NOTE: the group is in the table from its spawn on, so that a restart by the crash guard
    // never leaves it behind.
    int slot = child_groups::Reserve();
    if (slot < 0) {
        if (slot == child_groups::table_full)
            Say("cannot run the command \"" + command + "\": too many commands run at once");
        return false;
    }
    int pipe_ends[2] = { -1, -1 };
    if (read_output) {
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
            child_groups::Record(slot, -1);
            return false;
        }
        pipe_ends[0] = AboveStandard(pipe_ends[0]);
        pipe_ends[1] = AboveStandard(pipe_ends[1]);
        if (pipe_ends[0] < 0 || pipe_ends[1] < 0) {
            close(pipe_ends[0]);
            close(pipe_ends[1]);
            child_groups::Record(slot, -1);
            return false;
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (read_output)
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // NOTE: every descriptor from 3 up is closed in the child, whether or not whoever opened it
    // asked for close-on-exec: a module's or a library's descriptor never reaches a command.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> variables = EnvironmentWith(environment);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh", flag = "-c", text = command;
    char* argv[] = { shell.data(), flag.data(), text.data(), nullptr };

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (read_output)
        close(pipe_ends[1]);
    if (spawned != 0) {
        child_groups::Record(slot, -1);
        if (read_output)
            close(pipe_ends[0]);
        Say("cannot run the command \"" + command + "\": " + std::strerror(spawned));
        return false;
    }
    child_groups::Record(slot, pid);
    child->pid = pid;
    child->slot = slot;
    child->pidfd = OpenPidfd(pid);
    child->output = read_output ? pipe_ends[0] : -1;
    if (child->output >= 0)
        fcntl(child->output, F_SETFL, fcntl(child->output, F_GETFL) | O_NONBLOCK);
    return true;
}

// Whether the child has exited, without reaping it: its id stays its own until it is reaped.
bool HasExited(const Child& child)
{
    siginfo_t info {};
    if (waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD; // reaped by someone else: gone all the same
    return info.si_pid == child.pid;
}

// Kills what is left of the child's group. NOTE: only while the leader is not reaped (only
// this runner's thread reaps it, and the crash guard, which then keeps it), so that its id is
// still its group's and no other process's.
void KillGroup(const Child& child, int signal)
{
    if (child.pid > 0)
        child_groups::Signal(child.slot, child.pid, signal);
}

// Reaps the child: its status as the header tells it (-1 also when the crash guard has it).
int32 Reap(Child* child)
{
    int status = 0;
    bool reaped = child_groups::Reap(child->slot, child->pid, &status);
    if (child->pidfd >= 0)
        close(child->pidfd);
    if (child->output >= 0)
        close(child->output);
    child->pidfd = child->output = -1;
    child->pid = -1;
    child->slot = -1;
    if (!reaped)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

struct Launched {
    Child child;
    bool refresh = false;
};

struct Request {
    std::string command;
    command_environment environment;
    bool refresh = false;
};

} // namespace

struct CommandState {
    NMessenger target;
    NMessage message;
    std::string command;
    command_options options;

    // Shared with the operations, under the mutex.
    std::mutex mutex;
    bool started = false;
    bool start_pending = false;
    std::string start_command;
    command_options start_options;
    bool stopping = false;
    bool run_now = false;
    std::deque<Request> launches;
    int32 launched_count = 0; // queued or running
    std::atomic<int32> runs { 0 };

    int wake = -1;
    std::thread thread;

    // The thread's own, from here on.
    bool scheduled = false; // a run is due at next_start
    bool target_gone = false;
    Clock::time_point next_start;
    Clock::time_point last_start;
    microseconds backoff { 0 };
    std::vector<Launched> launched;

    struct Run {
        Child child;
        int32 number = 0;
        Clock::time_point started;
        bool exited = false;
        Clock::time_point exited_at;
        bool term_sent = false;
        Clock::time_point term_at;
        bool killed = false;
        bool timed_out = false;
        bool truncated = false;
        std::string partial;
        bool partial_cut = false;
        std::vector<std::string> lines;
        int64 bytes = 0;
        Clock::time_point window_start;
        int64 window_bytes = 0;
        // CONTINUOUS: the newest line not posted yet, and when the last was.
        bool pending = false;
        std::string pending_line;
        Clock::time_point last_post;
    };
    std::optional<Run> run;

    bool Wake()
    {
        uint64_t one = 1;
        return write(wake, &one, sizeof one) == sizeof one;
    }
    status_t StartThread();
    void Loop();
    void StartRun(Clock::time_point now);
    void Read(Clock::time_point now);
    void TakeBytes(const char* bytes, size_t count, Clock::time_point now);
    void EndLine();
    void FinishRun(Clock::time_point now);
    void Post(NMessage& message);
    void PostPending(Clock::time_point now);
    void KillGroup(Run& current, int signal);
    void TakeRequests(Clock::time_point now);
    void Shutdown();
};

status_t CommandState::StartThread()
{
    // Called with the mutex held.
    if (thread.joinable())
        return N_OK;
    if (wake < 0)
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return N_ERROR;
    try {
        thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "command");
            Loop();
        });
    } catch (...) {
        return N_ERROR;
    }
    return N_OK;
}

void CommandState::KillGroup(Run& current, int signal)
{
    nelk::detail::KillGroup(current.child, signal);
}

void CommandState::StartRun(Clock::time_point now)
{
    scheduled = false;
    Run fresh;
    if (!Spawn(command, options.environment, true, &fresh.child)) {
        // Nothing ran; the schedule goes on as if a run had ended at once.
        last_start = now;
        if (options.schedule != N_COMMAND_ONCE) {
            scheduled = true;
            next_start = now + microseconds(options.interval);
        }
        return;
    }
    fresh.number = ++runs;
    fresh.started = fresh.window_start = now;
    fresh.last_post = now - least_between_lines;
    last_start = now;
    run = std::move(fresh);
}

void CommandState::EndLine()
{
    Run& current = *run;
    std::string line = nelk::command::ValidUtf8(current.partial);
    current.partial.clear();
    current.partial_cut = false;
    if (options.schedule == N_COMMAND_CONTINUOUS) {
        current.pending = true;
        current.pending_line = std::move(line);
        return;
    }
    if (int32(current.lines.size()) < options.max_lines)
        current.lines.push_back(std::move(line));
    else
        current.truncated = true;
}

void CommandState::TakeBytes(const char* bytes, size_t count, Clock::time_point now)
{
    Run& current = *run;
    current.bytes += int64(count);
    if (now - current.window_start >= std::chrono::seconds(1)) {
        current.window_start = now;
        current.window_bytes = 0;
    }
    current.window_bytes += int64(count);
    int64 measured
        = options.schedule == N_COMMAND_CONTINUOUS ? current.window_bytes : current.bytes;
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] == '\n') {
            EndLine();
            continue;
        }
        if (int32(current.partial.size()) < options.max_line_bytes)
            current.partial += bytes[i];
        else if (!current.partial_cut) {
            current.partial_cut = true;
            current.truncated = true;
        }
    }
    if (measured > options.max_run_bytes && !current.killed) {
        // A flood: what came so far is kept, the rest of the run is not waited for.
        current.truncated = true;
        current.killed = true;
        KillGroup(current, SIGKILL);
    }
}

void CommandState::Read(Clock::time_point now)
{
    Run& current = *run;
    char buffer[16384];
    // A bounded number of reads a turn, so that a flood leaves time for the rest of the loop.
    for (int reads = 0; reads < 8; reads++) {
        ssize_t got = read(current.child.output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0) {
            close(current.child.output);
            current.child.output = -1;
            return;
        }
        TakeBytes(buffer, size_t(got), now);
    }
}

void CommandState::Post(NMessage& message)
{
    if (target_gone)
        return;
    if (target.SendMessage(&message) == N_BAD_HANDLER)
        target_gone = true;
}

void CommandState::PostPending(Clock::time_point now)
{
    Run& current = *run;
    if (!current.pending)
        return;
    NMessage copy(message);
    copy.AddString("line", current.pending_line.c_str());
    copy.AddInt32("run", current.number);
    current.pending = false;
    current.pending_line.clear();
    current.last_post = now;
    Post(copy);
}

void CommandState::FinishRun(Clock::time_point now)
{
    Run& current = *run;
    if (!current.partial.empty())
        EndLine();
    // What is left of the run's group goes with it, before the leader's id is given back.
    KillGroup(current, SIGKILL);
    int32 status = Reap(&current.child);

    NMessage ended(message);
    if (options.schedule == N_COMMAND_CONTINUOUS) {
        PostPending(now);
    } else {
        for (const std::string& line : current.lines)
            ended.AddString("line", line.c_str());
    }
    ended.AddInt32("run", current.number);
    ended.AddBool("ended", true);
    ended.AddInt32("status", status);
    ended.AddBool("timed_out", current.timed_out);
    ended.AddBool("truncated", current.truncated);
    Post(ended);

    microseconds interval(options.interval);
    Clock::duration lasted = now - current.started;
    run.reset();
    if (target_gone)
        return;
    switch (options.schedule) {
    case N_COMMAND_ONCE:
        break;
    case N_COMMAND_EVERY:
        scheduled = true;
        next_start = std::max(now, last_start + interval);
        break;
    case N_COMMAND_CONTINUOUS:
        if (lasted < short_run)
            backoff
                = std::min(std::max(backoff * 2, interval), std::max(interval, longest_backoff));
        else
            backoff = interval;
        scheduled = true;
        next_start = std::max(now, last_start + backoff);
        break;
    }
}

void CommandState::TakeRequests(Clock::time_point now)
{
    uint64_t count;
    while (read(wake, &count, sizeof count) == sizeof count) { }
    std::deque<Request> requests;
    bool again = false;
    {
        std::lock_guard lock(mutex);
        requests.swap(launches);
        again = run_now;
        run_now = false;
        if (start_pending) {
            start_pending = false;
            command = std::move(start_command);
            options = std::move(start_options);
            scheduled = true;
            next_start = now;
        }
    }
    for (Request& request : requests) {
        Launched started;
        started.refresh = request.refresh;
        command_environment environment = options.environment;
        environment.insert(
            environment.end(), request.environment.begin(), request.environment.end());
        if (Spawn(request.command, environment, false, &started.child))
            launched.push_back(std::move(started));
        else {
            std::lock_guard lock(mutex);
            launched_count--;
        }
    }
    if (again && !command.empty() && !target_gone) {
        Clock::time_point soonest = last_start + microseconds(N_COMMAND_MIN_INTERVAL);
        if (!scheduled || next_start > std::max(now, soonest)) {
            scheduled = true;
            next_start = std::max(now, soonest);
        }
    }
}

void CommandState::Loop()
{
    for (;;) {
        Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(mutex);
            if (stopping)
                break;
        }
        if (!run && scheduled && !target_gone && now >= next_start)
            StartRun(now);

        // What to wait for, and until when.
        std::vector<pollfd> watched;
        watched.push_back({ wake, POLLIN, 0 });
        int output_slot = -1, exit_slot = -1;
        std::optional<Clock::time_point> until;
        auto soonest = [&](Clock::time_point at) { until = until ? std::min(*until, at) : at; };
        if (run) {
            if (run->child.output >= 0) {
                output_slot = int(watched.size());
                watched.push_back({ run->child.output, POLLIN, 0 });
            }
            if (!run->exited) {
                if (run->child.pidfd >= 0) {
                    exit_slot = int(watched.size());
                    watched.push_back({ run->child.pidfd, POLLIN, 0 });
                } else {
                    soonest(now + milliseconds(100)); // no pidfd: look now and then
                }
            } else if (run->child.output >= 0) {
                soonest(run->exited_at + drain_grace);
            }
            if (options.timeout > 0 && !run->term_sent)
                soonest(run->started + microseconds(options.timeout));
            if (run->term_sent && !run->killed)
                soonest(run->term_at + kill_grace);
            if (run->pending)
                soonest(run->last_post + least_between_lines);
        } else if (scheduled && !target_gone) {
            soonest(next_start);
        }
        size_t first_launched = watched.size();
        for (const Launched& child : launched) {
            if (child.child.pidfd >= 0)
                watched.push_back({ child.child.pidfd, POLLIN, 0 });
            else
                soonest(now + milliseconds(100));
        }

        int wait_ms = -1;
        if (until) {
            auto left = std::chrono::ceil<milliseconds>(*until - now).count();
            wait_ms = int(std::clamp<int64>(left, 0, 60000));
        }
        int ready = poll(watched.data(), nfds_t(watched.size()), wait_ms);
        if (ready < 0 && errno != EINTR)
            break; // cannot wait: nothing sensible is left to do but end
        now = Clock::now();

        if (watched[0].revents)
            TakeRequests(now);
        if (run) {
            if (output_slot >= 0 && watched[size_t(output_slot)].revents)
                Read(now);
            if (!run->exited
                && ((exit_slot >= 0 && watched[size_t(exit_slot)].revents)
                    || (run->child.pidfd < 0 && HasExited(run->child)))) {
                run->exited = true;
                run->exited_at = now;
                // The run's helpers that still hold its output go now.
                if (run->child.output >= 0)
                    KillGroup(*run, SIGKILL);
            }
            if (options.timeout > 0 && !run->term_sent
                && now - run->started >= microseconds(options.timeout)) {
                run->term_sent = run->timed_out = true;
                run->term_at = now;
                KillGroup(*run, SIGTERM);
            }
            if (run->term_sent && !run->killed && now - run->term_at >= kill_grace) {
                run->killed = true;
                KillGroup(*run, SIGKILL);
            }
            if (run->exited && run->child.output >= 0 && now - run->exited_at >= drain_grace) {
                close(run->child.output);
                run->child.output = -1;
            }
            if (run->pending && now - run->last_post >= least_between_lines)
                PostPending(now);
            if (run->exited && run->child.output < 0)
                FinishRun(now);
        }
        // Launched commands that ended are reaped; one that asked for it brings a run.
        for (size_t i = 0; i < launched.size();) {
            Launched& child = launched[i];
            bool ended = false;
            if (child.child.pidfd >= 0) {
                auto slot = std::find_if(watched.begin() + long(first_launched), watched.end(),
                    [&](const pollfd& entry) { return entry.fd == child.child.pidfd; });
                ended = slot != watched.end() && slot->revents;
            } else {
                ended = HasExited(child.child);
            }
            if (!ended) {
                i++;
                continue;
            }
            bool refresh = child.refresh;
            Reap(&child.child);
            launched.erase(launched.begin() + long(i));
            {
                std::lock_guard lock(mutex);
                launched_count--;
                run_now = run_now || refresh;
            }
            if (refresh)
                Wake();
        }
    }
    Shutdown();
}

void CommandState::Shutdown()
{
    if (run) {
        KillGroup(*run, SIGKILL);
        Reap(&run->child);
        run.reset();
    }
    for (Launched& child : launched) {
        nelk::detail::KillGroup(child.child, SIGKILL);
        Reap(&child.child);
    }
    launched.clear();
}

} // namespace nelk::detail

using nelk::detail::CommandState;

NCommandRunner::NCommandRunner(const NMessenger& target, const NMessage& message)
    : state(std::make_unique<CommandState>())
{
    state->target = target;
    state->message = message;
}

NCommandRunner::~NCommandRunner()
{
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    if (state->thread.joinable()) {
        // NOTE: an eventfd this far from its limit always takes one more.
        state->Wake();
        state->thread.join();
    }
    if (state->wake >= 0)
        close(state->wake);
}

status_t NCommandRunner::Start(const char* command, const command_options& options)
{
    if (command == nullptr || *command == '\0' || options.timeout < 0 || options.max_lines < 1
        || options.max_line_bytes < 1 || options.max_run_bytes < 1)
        return N_BAD_VALUE;
    if (options.schedule != N_COMMAND_ONCE && options.interval < N_COMMAND_MIN_INTERVAL)
        return N_BAD_VALUE;
    if (options.schedule != N_COMMAND_ONCE && options.schedule != N_COMMAND_EVERY
        && options.schedule != N_COMMAND_CONTINUOUS)
        return N_BAD_VALUE;
    {
        std::lock_guard lock(state->mutex);
        if (state->started)
            return N_NOT_ALLOWED;
        // Handed to the thread, which takes it up at its next turn.
        state->start_command = command;
        state->start_options = options;
        state->start_pending = true;
        if (state->StartThread() != N_OK) {
            state->start_pending = false;
            return N_ERROR;
        }
        state->started = true;
    }
    state->Wake();
    return N_OK;
}

status_t NCommandRunner::RunNow()
{
    {
        std::lock_guard lock(state->mutex);
        if (!state->started)
            return N_NO_INIT;
        state->run_now = true;
    }
    state->Wake();
    return N_OK;
}

status_t NCommandRunner::Launch(
    const char* command, const command_environment& environment, bool refresh)
{
    if (command == nullptr || *command == '\0')
        return N_BAD_VALUE;
    {
        std::lock_guard lock(state->mutex);
        if (state->launched_count >= N_COMMAND_MAX_LAUNCHED)
            return N_WOULD_BLOCK;
        // NOTE: a runner that was never started gets its thread here, without a command of its
        // own; its options are the defaults then.
        if (state->StartThread() != N_OK)
            return N_ERROR;
        state->launches.push_back({ command, environment, refresh && state->started });
        state->launched_count++;
    }
    state->Wake();
    return N_OK;
}

int32 NCommandRunner::CountRuns() const
{
    return state->runs.load();
}
