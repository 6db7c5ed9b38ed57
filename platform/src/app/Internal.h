// What the core's rooms share about loopers: the queue, the lock, the thread, and the roster
// of every looper in the process. Nothing here is public.
#pragma once

#include <nelk/app.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nelk::detail {

// The answers to one application-wide quit request. Each asked looper holds a ballot; a
// ballot dropped unanswered (its looper closed first) counts as agreement.
struct QuitTally {
    std::mutex mutex;
    std::condition_variable answered;
    int32 pending = 0;
    bool all_agreed = true;
};

struct QuitBallot {
    explicit QuitBallot(std::shared_ptr<QuitTally> tally);
    ~QuitBallot();
    void Answer(bool agreed);

    std::shared_ptr<QuitTally> tally;
    bool done = false;
};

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

struct LooperState {
    // Queue, guarded by queue_mutex.
    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::deque<Queued> queue;
    std::atomic<int32> queued { 0 }; // the queue's length, readable without the lock
    bool sleeping = false;
    std::atomic<bool> quit_asked { false }; // another thread called Quit
    bool dispatching = false;

    // The looper lock.
    mutable std::mutex lock_mutex;
    std::condition_variable lock_free;
    std::thread::id owner;
    thread_id owner_tid = -1;
    int32 lock_count = 0;

    // Touched only by the looper's own thread once it runs.
    bool ending = false;
    std::vector<NHandler*> handlers;

    std::thread thread;
    std::atomic<thread_id> tid { -1 };
    std::atomic<bool> running { false };
    // Set when the loop has ended and the looper is gone.
    std::shared_ptr<struct ThreadEnd> end;
};

// Appends to a looper's queue and wakes its thread if it sleeps.
void Enqueue(LooperState* state, Queued queued);
// Asks a looper's loop, from another thread, to end before its next message.
void AskToEnd(LooperState* state);

struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

thread_id CurrentThreadId();

struct Access {
    static LooperState* State(const NLooper* looper) { return looper->state; }
};

// The process's loopers by token. Threads of loopers that ended wait in the roster to be
// joined by the application's Run.
class Roster {
public:
    static Roster& Get();

    void Add(NLooper* looper);
    void Remove(NLooper* looper);
    // Runs function with the looper under the roster lock, so it cannot be deleted meanwhile.
    bool With(uint64 token, const std::function<void(NLooper*)>& function);
    std::vector<uint64> Tokens();
    int32 Count();

    void ThreadStarted();
    void ThreadEnded(uint64 token, std::thread handle);
    // Joins the ended thread of one looper, if it is still waiting to be joined.
    void Join(uint64 token);
    // Waits until every looper thread has ended and joins them.
    void JoinAll();
    // Joins the threads that have ended; at process exit nothing else would.
    void JoinEnded();

    // Idle tracking for the test driver.
    void NotifyProgress();
    bool WaitUntilIdle(int32 timeout_ms);

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<uint64, NLooper*> loopers;
    std::vector<std::pair<uint64, std::thread>> ended_threads;
    int32 live_threads = 0;
    bool exit_hook_installed = false;
    std::mutex idle_mutex;
    std::condition_variable progress;
};

status_t PostTo(uint64 looper_token, const NMessage& message, uint64 handler_token = 0);

} // namespace nelk::detail
