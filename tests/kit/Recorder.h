// A handler that records what reaches it, for tests that post from other threads.
#pragma once

#include <nelk/app.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

struct Recorded {
    uint32 what;
    int32 sequence;
    int32 sender;
    thread_id thread;
};

// MessageReceived may run on a looper's thread while a test waits on its own, so the mutex guards
// the vector both use. Entries are never removed, so WaitFor counts all arrivals since
// construction, not since the last wait.
class Recorder : public NHandler {
public:
    void MessageReceived(NMessage* message) override
    {
        // Here -1 stands for a field the message lacks, or for a handler that has no looper.
        Recorded entry { message->what, -1, -1, Looper() ? Looper()->Thread() : -1 };
        message->FindInt32("sequence", &entry.sequence);
        message->FindInt32("sender", &entry.sender);
        // Thrown before the lock is taken, so a THRW message is neither recorded nor counted by
        // WaitFor.
        if (message->what == 'THRW')
            throw 1;
        std::lock_guard lock(mutex);
        received.push_back(entry);
        arrived.notify_all();
    }

    // True when count messages arrived within five seconds.
    bool WaitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(
            lock, std::chrono::seconds(5), [&] { return received.size() >= count; });
    }

    std::vector<Recorded> Received()
    {
        std::lock_guard lock(mutex);
        return received;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Recorded> received;
};

// Something that says when it ends.
struct Flag {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    thread_id thread = -1;

    void Set(thread_id by)
    {
        // Both fields change under one lock, so a waiter that sees set also sees the thread stored
        // with it.
        std::lock_guard lock(mutex);
        set = true;
        thread = by;
        changed.notify_all();
    }
    bool Wait()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return set; });
    }
    bool IsSet()
    {
        std::lock_guard lock(mutex);
        return set;
    }
};
