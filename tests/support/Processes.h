// Processes for the display tests: the programs under test, the servers and the tools that
// drive them. A child gets SIGKILL when the test that started it ends, so no test leaves one
// behind; its output goes to /dev/null unless NELK_TEST_VERBOSE is set. Every wait has a
// bound.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace process_testing {

// The bound of every wait.
inline constexpr int wait_ms = 10000;

// Variables set on top of this process's environment; an empty value removes one.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts a program (found on PATH when the name has no slash); the child keeps keep_fd, when
// given, as its descriptor 3. The child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& arguments, const Environment& environment = {},
    int keep_fd = -1);
// Waits for a child to end: its exit status (0 to 255), 128 + the signal that ended it, or -1
// while it still runs after the bound.
int WaitForExit(pid_t pid, int timeout_ms = wait_ms);
// Runs a program to its end; its status as WaitForExit gives it (killed after the bound).
int Run(const std::vector<std::string>& arguments, const Environment& environment = {});
// Ends a child with SIGTERM, and with SIGKILL when it is still there after the bound; its
// status.
int Stop(pid_t pid);
// A file of /proc, whole, or "" when it cannot be read: a process or thread that ends between
// the open and the read reads as one that is gone (a stream would throw).
std::string ReadProcFile(const std::string& path);
// Waits until every thread of the process sleeps, as they do once it has nothing left to do;
// false after the bound.
bool WaitUntilAsleep(pid_t pid, int timeout_ms = wait_ms);
// Waits until every thread of the process sleeps, then watches it for watch_ms: what woke
// meanwhile, in words, or "" when nothing did.
std::string WakeUpsWhileIdle(pid_t pid, int watch_ms);

} // namespace process_testing
