// The process groups of the commands that runners have running, where the crash guard's signal
// handler finds them.
//
// A restart by the crash guard executes the program anew in the same process, and the new
// program knows nothing of the old one's children: their groups would run on (a continuous
// command for good), and their leaders, children of the process still, would never be reaped.
// So before it executes the program again, the guard kills every group in this table and reaps
// its leader; before a default action it kills them too (the process dies, and the system's
// reaper takes the leaders).
//
// A fixed table of slots, each one lock-free atomic word (a state and a process id), that the
// handler walks without a lock and without allocating. A runner reserves a slot before it
// spawns, records the child once it has its id, and takes the slot for each signal it sends
// the group and for the reaping. So the guard and the runner never both signal or reap one
// child, and a group is signalled only while its leader is not reaped (its id cannot be
// another process's then): what the guard has taken, the runner leaves alone, as the process
// is on its way to being replaced or to its end.
#pragma once

#include <sys/types.h>

namespace nelk::detail::child_groups {

inline constexpr int slots = 4096;
inline constexpr int table_full = -1;
inline constexpr int program_ending = -2;

// Before a spawn: a slot for the child; table_full, or program_ending once the guard has
// killed the groups (no command may start after that).
int Reserve();
// After the spawn: the leader's id, or -1 when nothing was spawned (the slot is free again).
void Record(int slot, pid_t leader);
// Sends signal to the leader's group; false, sending nothing, once the guard has taken it.
bool Signal(int slot, pid_t leader, int signal);
// Reaps the leader and frees the slot: its wait status in status, or false, reaping nothing,
// when the guard has taken it (or the leader was reaped by someone else).
bool Reap(int slot, pid_t leader, int* status);

// The crash guard's, in its signal handler (async-signal-safe): from now on no command starts;
// every group in the table gets SIGKILL, and with reap, its leader is reaped. A slot that a
// runner holds for a moment (a spawn, a signal, a reaping) is waited for, and the whole takes
// at most about a second: what is still held or unreaped then stays as it is.
void KillAll(bool reap);

} // namespace nelk::detail::child_groups
