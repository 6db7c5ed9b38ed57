// What the kit keeps for each looper beside its public class: its queue, its lock and its
// thread. Nothing here is public; the rooms of the core that need a looper's insides (the
// loop, the roster, the application, the window) reach them through Access.
#pragma once

#include "app/Queue.h"
#include "support/Export.h"

#include <nelk/app.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nelk::detail {

struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

struct LooperState {
    LooperState() = default;
    ~LooperState();

    MessageQueue queue;
    // Made for the first timer aligned to the wall clock that posts to this looper: it sleeps
    // on it beside the queue's eventfd.
    int wall_timer_fd = -1;
    // How many timers post to this looper: one without any asks the timers nothing.
    std::atomic<int32> timers { 0 };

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
    bool answer_may_follow = false; // the last batch held more than timers' beats
    std::vector<NHandler*> handlers;

    // Set as a window is made, once the looper is in the roster, whose walks read it (the
    // fonts' and the screen's notices, on other threads).
    std::atomic<bool> is_window { false }; // screen notices go to windows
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

struct Access {
    static LooperState* State(const NLooper* looper) { return looper->state; }
    static MessageQueue* Queue(const NLooper* looper) { return &looper->state->queue; }
};

// Asks a looper's loop, from another thread, to end before its next message.
void AskToEnd(LooperState* state);

// The kit's number for the calling thread, given once and never reused.
NELK_INTERNAL_API thread_id CurrentThreadId();

// The token the next handler made will have: every handler made so far has a smaller one.
uint64 HandlerTokensMade();

} // namespace nelk::detail
