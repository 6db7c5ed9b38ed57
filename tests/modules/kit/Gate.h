// Stages that a test and an add-on move through together: each side waits for the other's.
// An object of the test's, so that both sides wait on the same condition variable (an
// add-on's std::atomic waits would use a waiter table of its own, which the test's notices
// never reach).
#pragma once

#include <condition_variable>
#include <mutex>

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;

    void Set(int to)
    {
        std::lock_guard lock(mutex);
        stage = to;
        changed.notify_all();
    }
    void WaitFor(int wanted)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stage == wanted; });
    }
};
