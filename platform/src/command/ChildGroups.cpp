// The table of command groups; what it is for is in ChildGroups.h.
#include "command/ChildGroups.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <sched.h>
#include <sys/wait.h>

namespace nelk::detail::child_groups {

namespace {

// A slot's word: the state in the high half, the process id in the low half.
enum State : uint64_t {
    free_slot = 0,
    reserved = 1, // a runner spawns
    live = 2, // the leader runs, or has exited and is not reaped yet
    runner_holds = 3, // the runner signals the group or reaps its leader
    guard_holds = 4, // the guard killed the group: the runner leaves it alone
};

constexpr uint64_t Word(State state, pid_t pid)
{
    return state << 32 | uint32_t(pid);
}

constexpr State StateOf(uint64_t word)
{
    return State(word >> 32);
}

constexpr pid_t PidOf(uint64_t word)
{
    return pid_t(uint32_t(word));
}

static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Zero-initialised: every slot free before any constructor runs.
std::atomic<uint64_t> table[slots];
std::atomic<bool> ending { false };
// The guard's own list of what it took, in the handler.
int taken[slots];

bool Valid(int slot)
{
    return slot >= 0 && slot < slots;
}

int64_t MonotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

int Reserve()
{
    for (int slot = 0; slot < slots; slot++) {
        uint64_t expected = free_slot;
        if (!table[slot].compare_exchange_strong(expected, Word(reserved, 0)))
            continue;
        // NOTE: after the reservation, which the guard's walk waits for, so that either the
        // guard sees the slot or this sees that the guard has begun (both sequentially
        // consistent).
        if (ending.load()) {
            table[slot].store(free_slot);
            return program_ending;
        }
        return slot;
    }
    return ending.load() ? program_ending : table_full;
}

void Record(int slot, pid_t leader)
{
    if (Valid(slot))
        table[slot].store(leader > 0 ? Word(live, leader) : Word(free_slot, 0));
}

bool Signal(int slot, pid_t leader, int signal)
{
    if (!Valid(slot) || leader <= 0)
        return false;
    uint64_t expected = Word(live, leader);
    if (!table[slot].compare_exchange_strong(expected, Word(runner_holds, leader)))
        return false;
    kill(-leader, signal);
    table[slot].store(Word(live, leader));
    return true;
}

bool Reap(int slot, pid_t leader, int* status)
{
    if (!Valid(slot) || leader <= 0)
        return false;
    uint64_t expected = Word(live, leader);
    if (!table[slot].compare_exchange_strong(expected, Word(runner_holds, leader)))
        return false;
    pid_t got;
    do
        got = waitpid(leader, status, 0);
    while (got < 0 && errno == EINTR);
    table[slot].store(Word(free_slot, 0));
    return got == leader;
}

void KillAll(bool reap)
{
    ending.store(true);
    int64_t deadline = MonotonicMilliseconds() + 1000;
    int count = 0;
    for (int slot = 0; slot < slots; slot++) {
        for (;;) {
            uint64_t word = table[slot].load();
            State state = StateOf(word);
            if (state == reserved || state == runner_holds) {
                // A spawn, a signal or a reaping under way: a moment's work.
                if (MonotonicMilliseconds() > deadline)
                    break;
                sched_yield();
                continue;
            }
            if (state != live)
                break;
            pid_t leader = PidOf(word);
            if (!table[slot].compare_exchange_strong(word, Word(guard_holds, leader)))
                continue;
            kill(-leader, SIGKILL);
            taken[count++] = slot;
            break;
        }
    }
    if (!reap)
        return;
    for (int i = 0; i < count; i++) {
        pid_t leader = PidOf(table[taken[i]].load());
        for (;;) {
            int status = 0;
            pid_t got = waitpid(leader, &status, WNOHANG);
            if (got == leader || (got < 0 && errno != EINTR) || MonotonicMilliseconds() > deadline)
                break;
            timespec moment = { 0, 1000000 };
            nanosleep(&moment, nullptr);
        }
    }
}

} // namespace nelk::detail::child_groups
