// Commands run for a module: a shell command in a child process of its own, its output posted
// line by line to a messenger.
//
// An NCommandRunner runs one command by a schedule (once, every interval, or continuously)
// on a thread of its own, and posts what the command prints to its target: a view's
// MessageReceived gets it on the window's thread, and nothing of the waiting, reading or
// killing ever happens there. Between runs the thread sleeps; a run wakes it only for its
// output and its end.
//
// The child. The command runs as /bin/sh -c command. Its standard input is /dev/null, its
// standard output a pipe that the runner reads, its standard error the program's own; every
// other descriptor is closed in the child, so it holds nothing of the program (no display
// connection, no lock, no pipe of another module). It gets the default signal mask and every
// signal's default disposition, and a process group of its own, which is what the runner
// signals: a run's helpers go with it. Its environment is the program's with the runner's
// variables on top.
//
// A run ends when the command has exited and its output is closed. Whatever is left of its
// process group then is killed, so that nothing of a run outlives it. A run that takes longer
// than the timeout gets SIGTERM, and SIGKILL a second later (timed_out is set). Its output is
// capped: lines longer than max_line_bytes are cut, lines past max_lines are dropped, and a run
// that writes more than max_run_bytes (in the continuous schedule: in one second) is killed;
// truncated says so. NUL bytes, bytes that are no UTF-8 and a CR before the LF become U+FFFD or
// go, so a line is always valid UTF-8. Memory is bounded by the caps, whatever the command does.
//
// Schedules. N_COMMAND_ONCE: one run, at Start. N_COMMAND_EVERY: a run at Start, then one every
// interval, each start at least an interval after the one before (a run that takes longer
// delays the next, and is never run twice at once). N_COMMAND_CONTINUOUS: the command is meant
// to go on printing; each line is posted as it comes, at most 20 a second (a newer line replaces
// one that waits); when the command ends it is started again, at least an interval after its
// last start, and twice as long after each run that lasted under a second (up to a minute).
//
// Messages: copies of the message given, with these fields added.
//   "line"      string, one value per line: ONCE and EVERY post all the lines of a run, in one
//               message at its end; CONTINUOUS posts each line alone, as it comes.
//   "run"       int32, the run's number, from 1.
//   "ended"     bool, true in the message that ends a run (CONTINUOUS: one without lines).
//   "status"    int32, with "ended": the exit status (0 to 255), 128 + the signal that ended
//               it, or -1 when it is unknown.
//   "timed_out" bool, with "ended"; "truncated" bool, with "ended": output was cut.
// A post that the target's queue refuses (N_WOULD_BLOCK) is dropped; once the target has gone
// (N_BAD_HANDLER) the runner starts no more runs.
//
// Ending. The destructor kills the process group of the run and of every launched command
// still running, with SIGKILL, reaps them, and joins the thread: it returns at once whatever
// the children were doing, and leaves no zombie. When the crash guard starts the program
// again, or ends it by a crash's default action, it kills the group of every child of every
// runner first (and, before a restart, reaps it): no command outlives the program it ran for.
// Any thread may call the runner's operations; the runner itself never takes a lock of the
// kit, so a view may own one and delete it in its destructor.
#pragma once

#include <nelk/app.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nelk::detail {
struct CommandState;
}

enum command_schedule {
    N_COMMAND_ONCE = 0,
    N_COMMAND_EVERY = 1,
    N_COMMAND_CONTINUOUS = 2,
};

// Variables set on top of the program's environment for a child: name and value.
typedef std::vector<std::pair<std::string, std::string>> command_environment;

struct NELK_API command_options {
    command_schedule schedule = N_COMMAND_ONCE;
    // Microseconds between starts (EVERY), or the least wait before a start again
    // (CONTINUOUS); at least N_COMMAND_MIN_INTERVAL.
    bigtime_t interval = 1000000;
    // Microseconds a run may take; 0 for no bound (what a CONTINUOUS command, which is meant to
    // last, usually wants).
    bigtime_t timeout = 30000000;
    int32 max_lines = 64;
    int32 max_line_bytes = 1024;
    int32 max_run_bytes = 65536;
    command_environment environment;
};

inline constexpr bigtime_t N_COMMAND_MIN_INTERVAL = 100000;
// How many launched commands may run at once for one runner.
inline constexpr int32 N_COMMAND_MAX_LAUNCHED = 8;

class NELK_API NCommandRunner {
public:
    NCommandRunner(const NMessenger& target, const NMessage& message);
    ~NCommandRunner();
    NCommandRunner(const NCommandRunner&) = delete;
    NCommandRunner& operator=(const NCommandRunner&) = delete;

    // Runs command by the options' schedule, the first run at once. N_OK; N_BAD_VALUE for an
    // empty command, an interval under N_COMMAND_MIN_INTERVAL (EVERY, CONTINUOUS), a negative
    // timeout or a cap under 1; N_NOT_ALLOWED when started already; N_ERROR when the thread
    // cannot be started.
    status_t Start(const char* command, const command_options& options);
    // One run as soon as the one in progress has ended, and at least N_COMMAND_MIN_INTERVAL
    // after the last start. N_NO_INIT before Start.
    status_t RunNow();
    // Starts a command once, by /bin/sh -c, without reading its output (its standard output is
    // /dev/null) and without a timeout, as a click asks for: it is reaped when it ends, and
    // killed with its process group when the runner goes. With refresh, a run of the runner's
    // own command follows its end (RunNow). The environment goes on top of the options'. N_OK
    // once queued for the runner's thread; N_BAD_VALUE for an empty command; N_WOULD_BLOCK while
    // N_COMMAND_MAX_LAUNCHED launched commands run or wait to; N_ERROR when the thread cannot be
    // started. A command that cannot be spawned says so in one line on stderr.
    status_t Launch(
        const char* command, const command_environment& environment = {}, bool refresh = false);

    // How many runs have started so far.
    int32 CountRuns() const;

private:
    std::unique_ptr<nelk::detail::CommandState> state;
};
