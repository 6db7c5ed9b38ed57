// A running looper that keeps every message it is sent, for tests whose posts come from
// another thread; it is ended with the object.
#pragma once

#include <nelk/app.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace user_testing {

class Inbox {
public:
    Inbox()
        : looper(new Keeper(this))
    {
        looper->Run();
    }
    ~Inbox()
    {
        looper->Lock();
        looper->Quit();
    }
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    NMessenger Messenger() const { return NMessenger(looper); }
    uint64 Token() const { return looper->Token(); }

    // Waits until the messages kept so far satisfy the condition; false after the bound.
    bool WaitFor(
        const std::function<bool(const std::vector<NMessage>&)>& condition, int timeout_ms = 10000)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(
            lock, std::chrono::milliseconds(timeout_ms), [&] { return condition(messages); });
    }
    std::vector<NMessage> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }

private:
    class Keeper : public NLooper {
    public:
        explicit Keeper(Inbox* inbox)
            : NLooper("inbox")
            , inbox(inbox)
        {
        }
        void MessageReceived(NMessage* message) override
        {
            std::lock_guard lock(inbox->mutex);
            inbox->messages.push_back(*message);
            inbox->arrived.notify_all();
        }

    private:
        Inbox* inbox;
    };

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<NMessage> messages;
    NLooper* looper;
};

} // namespace user_testing
