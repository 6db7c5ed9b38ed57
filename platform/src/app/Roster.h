// The roster of every looper in the process.
//
// The roster maps each live looper's token to its looper. It is how a thread that holds no
// pointer (the display's reader, the signal watcher, a messenger, a reply) reaches a looper:
// under the roster's lock a looper cannot be forgotten, so its state may be touched there;
// nothing in here calls a looper's virtual functions. A looper is added when it is made and
// forgotten once, when it begins to end. Threads of loopers that ended wait here to be joined,
// by the application's Run or by the thread that quit them.
#pragma once

#include "support/Export.h"

#include <nelk/app.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nelk::detail {

struct LooperState;

class Roster {
public:
    NELK_INTERNAL_API static Roster& Get();

    void Add(NLooper* looper);
    // Forgets the looper; true the first time only.
    bool Remove(NLooper* looper);
    // Runs function with the looper's state under the roster's lock, so that the looper
    // cannot end meanwhile. False when no live looper has the token.
    bool With(uint64 token, const std::function<void(NLooper*, LooperState*)>& function);
    // The same for every live looper but the one given.
    NELK_INTERNAL_API void ForEach(
        uint64 except, const std::function<void(NLooper*, LooperState*)>& function);
    NELK_INTERNAL_API int32 Count();
    // A looper whose loop has ended still runs code of its class until it is deleted: its
    // LoopEnded and its destructor. Ending keeps its class among ClassesInUse from before the
    // loop says it stopped running until Ended, after the delete; it gives what Ended takes.
    const void* Ending(NLooper* looper);
    void Ended(const void* looper_class);
    // The virtual tables of the loopers that run now or are ending, by one look under the lock.
    std::vector<const void*> ClassesInUse();

    // A looper's thread, from its start until it is joined. Ended: the looper is gone and the
    // thread has nothing left to do but return.
    void ThreadStarted(uint64 token, std::thread handle);
    void ThreadEnded(uint64 token);
    // Waits until the thread of the looper with this token has returned, and joins it; at once
    // when it has been joined already. Never from that thread itself.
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
    std::unordered_multiset<const void*> ending;
    struct Thread {
        std::thread handle;
        bool ended = false;
    };
    std::unordered_map<uint64, Thread> threads;
    int32 live_threads = 0;
    bool exit_hook_installed = false;
    std::mutex idle_mutex;
    std::condition_variable progress;
};

// The virtual tables of the loopers that run now or are ending (their LoopEnded and destructor
// still to run), which tell where their classes' code lies: the add-on loader keeps an image
// mapped while they are among them. Read under the roster's lock; the addresses are only
// compared afterwards, never followed.
std::vector<const void*> RunningLooperClasses();

} // namespace nelk::detail
