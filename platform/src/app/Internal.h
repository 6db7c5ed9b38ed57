// What the core's rooms share about loopers: the queue, the lock and the thread. Nothing here
// is public.
#pragma once

#include "app/Roster.h"

#include <nelk/app.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nelk::detail {

struct Queued {
    std::unique_ptr<NMessage> message;
    uint64 handler = 0; // 0: the looper itself
    std::unique_ptr<QuitBallot> ballot;
};

// Codes the kit posts to its own loopers.
enum : uint32 {
    kReadyToRun = 0x5F524452, // '_RDR'
    kQuitNow = 0x5F514E57, // '_QNW', quit without asking
    kWake = 0x5F574B45, // '_WKE', do nothing; the turn's end does the work
};

struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

struct LooperState {
    LooperState();
    ~LooperState();

    // The queue, guarded by queue_mutex. A looper sleeps in poll() on wake_fd (an eventfd that
    // a post writes to while it sleeps) and, while timers post to it, on their next beat.
    std::mutex queue_mutex;
    std::deque<Queued> queue;
    std::atomic<int32> queued { 0 }; // the queue's length, readable without the lock
    bool sleeping = false;
    int wake_fd = -1;
    int wall_timer_fd = -1; // made for the first timer aligned to the wall clock
    std::atomic<bool> quit_asked { false }; // another thread asked the loop to end
    bool dispatching = false;
    // The tokens of the handlers that belong to the looper, so that a posting thread can tell
    // a handler that has left without touching it. Changed with both the looper lock and
    // queue_mutex held, read under either.
    std::unordered_map<uint64, NHandler*> by_token;

    // The looper lock. Once the looper has begun to end (ending_started), only the thread
    // that ends it may take it: Lock from any other thread fails, so that no thread waits
    // for a looper that is tearing itself down.
    mutable std::mutex lock_mutex;
    std::condition_variable lock_free;
    std::thread::id owner;
    thread_id owner_tid = -1;
    int32 lock_count = 0;
    int32 loop_waiting = 0; // the looper's own thread waits for the lock
    bool ending_started = false;
    std::thread::id finisher;

    // Touched only by the looper's own thread once it runs, or by a thread holding the lock.
    bool ending = false;
    std::vector<NHandler*> handlers;

    bool is_window = false; // screen notices go to windows
    bool in_roster = false;

    std::atomic<thread_id> tid { -1 };
    std::atomic<bool> running { false };
    std::atomic<bool> started { false }; // its loop ran, or runs
    std::atomic<bool> own_thread { false }; // Run started a thread for it
    // The looper's class, from the end of its loop until it is deleted (Roster::Ending).
    const void* ending_class = nullptr;
    // Done when the looper is gone; shared with those who wait for that.
    std::shared_ptr<ThreadEnd> end = std::make_shared<ThreadEnd>();
};

// Words for reports (nelk/debug.h), made without allocating, so that a catch block that
// reports cannot throw. A message code: its four characters where they print, else its number.
struct CodeText {
    explicit CodeText(uint32 code)
    {
        char characters[4] = { char(code >> 24), char(code >> 16), char(code >> 8), char(code) };
        bool printable = true;
        for (char c : characters)
            printable = printable && std::isprint(static_cast<unsigned char>(c));
        if (printable)
            std::snprintf(text, sizeof text, "%.4s", characters);
        else
            std::snprintf(text, sizeof text, "0x%08x", unsigned(code));
    }
    char text[16];
};

// A handler of a kind ("looper", "view"): its name in quotes, or that it has none.
struct Described {
    Described(const char* kind, const NHandler* handler)
    {
        const char* name = handler->Name();
        if (*name)
            std::snprintf(text, sizeof text, "the %s \"%s\"", kind, name);
        else
            std::snprintf(text, sizeof text, "a %s without a name", kind);
    }
    char text[160];
};

// Appends to a looper's queue and wakes its thread if it sleeps.
void Enqueue(LooperState* state, Queued queued);
// The same for a message of the kit's own, targeted at one of the looper's handlers (0: the
// looper itself): never refused for a full queue.
void Enqueue(LooperState* state, NMessage message, uint64 handler = 0);
// Wakes a looper's thread, if it sleeps, so that it looks at its queue and its timers again.
void Wake(LooperState* state);
// Asks a looper's loop, from another thread, to end before its next message.
void AskToEnd(LooperState* state);
// Posts a copy of message to a live looper, targeted at one of its handlers (0: the looper).
// N_BAD_HANDLER when the looper has gone or the handler has left it. Never reads a handler.
// Posts as the kit does: never refused for a full queue.
status_t PostTo(uint64 looper_token, const NMessage& message, uint64 handler_token = 0);
// Posts as a program does: N_WOULD_BLOCK once the queue holds N_LOOPER_QUEUE_CAPACITY.
status_t PostBounded(uint64 looper_token, const NMessage& message, uint64 handler_token);
// Queues unless the queue is full; false when it is.
bool EnqueueBounded(LooperState* state, Queued queued);

NELK_INTERNAL_API thread_id CurrentThreadId();

// The token the next handler made will have: every handler made so far has a smaller one.
uint64 HandlerTokensMade();

// The virtual tables of the loopers that run now or are ending (their LoopEnded and destructor
// still to run), which tell where their classes' code lies.
// Read under the roster's lock; the addresses are only compared afterwards, never followed.
std::vector<const void*> RunningLooperClasses();

struct Access {
    static LooperState* State(const NLooper* looper) { return looper->state; }
};

// The signal watcher: SIGINT, SIGTERM and SIGHUP are held from the kit's load on and, once an
// application exists, read by one thread and turned into quit requests.
void StartSignalWatcher();
void StopSignalWatcher();
// Timers are served by the loopers they post to (Timer.cpp). Before a looper sleeps it
// serves its timers that are due and learns when the next one is: on the monotonic clock
// (microseconds, 0 for none) and on the wall clock (0 for none).
void ServeTimers(uint64 looper_token);
void NextTimers(uint64 looper_token, int64* monotonic, int64* wall);
// The wall clock was set: timers aligned to it align again.
void RealignTimers();
// A looper has ended: timers that post to it stop.
void StopTimersFor(uint64 looper_token);
// Stops every timer; Run calls it last.
void StopTimers();
// How often a looper has woken to serve timers; for tests.
NELK_INTERNAL_API int64 TimerWakeUps();

// Run has begun or ended its loop: a quit request that a signal made ends the process after
// a grace period only while Run is under way.
void SetRunning(bool running);

} // namespace nelk::detail
