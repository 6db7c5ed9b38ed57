// The signal watcher (Signals.cpp): SIGINT, SIGTERM and SIGHUP are held from the kit's load
// on and, once an application exists, read by one thread and turned into quit requests.
#pragma once

namespace nelk::detail {

void StartSignalWatcher();
void StopSignalWatcher();
// Run has begun or ended its loop: a quit request that a signal made ends the process after
// a grace period only while Run is under way.
void SetRunning(bool running);

} // namespace nelk::detail
