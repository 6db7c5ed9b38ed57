/*
 * Keeps the process-wide tables of live loopers, their threads and the classes of loopers that are
 * ending. One mutex guards them, and With and ForEach hold it while they run their function, which
 * therefore must not call a Roster method that takes it again. ThreadStarted records a thread,
 * ThreadEnded marks it, and the joins happen after the mutex is released. WaitUntilIdle takes
 * idle_mutex first, then the roster's mutex, then each running looper's queue mutex in turn.
 */
#include "app/Roster.h"

#include "app/LooperState.h"

#include <chrono>
#include <cstdlib>

namespace nelk::detail {

Roster& Roster::Get()
{
    // Never destroyed: threads may still look loopers up while the process exits.
    static Roster* roster = new Roster;
    return *roster;
}

void Roster::Add(NLooper* looper)
{
    std::lock_guard lock(mutex);
    loopers[looper->Token()] = looper;
    Access::State(looper)->in_roster = true;
}

bool Roster::Remove(NLooper* looper)
{
    std::lock_guard lock(mutex);
    LooperState* state = Access::State(looper);
    // The flag changes together with the map under one lock, so of several callers just one gets
    // true.
    if (!state->in_roster)
        return false;
    state->in_roster = false;
    loopers.erase(looper->Token());
    changed.notify_all();
    return true;
}

bool Roster::With(uint64 token, const std::function<void(NLooper*, LooperState*)>& function)
{
    std::lock_guard lock(mutex);
    auto found = loopers.find(token);
    if (found == loopers.end())
        return false;
    function(found->second, Access::State(found->second));
    return true;
}

void Roster::ForEach(uint64 except, const std::function<void(NLooper*, LooperState*)>& function)
{
    std::lock_guard lock(mutex);
    for (auto& [token, looper] : loopers) {
        if (token != except)
            function(looper, Access::State(looper));
    }
}

const void* Roster::Ending(NLooper* looper)
{
    std::lock_guard lock(mutex);
    // Takes the object's first word as its virtual table pointer. It must be read while the looper
    // is whole, since destructors change that pointer as they run down to the base.
    const void* looper_class = *reinterpret_cast<const void* const*>(looper);
    ending.insert(looper_class);
    return looper_class;
}

void Roster::Ended(const void* looper_class)
{
    std::lock_guard lock(mutex);
    // Erases one occurrence, not the key: if two loopers of a class are ending, the class stays
    // listed until the second Ended.
    if (auto found = ending.find(looper_class); found != ending.end())
        ending.erase(found);
}

std::vector<const void*> Roster::ClassesInUse()
{
    std::lock_guard lock(mutex);
    std::vector<const void*> tables(ending.begin(), ending.end());
    for (auto& [token, looper] : loopers) {
        if (Access::State(looper)->running.load())
            tables.push_back(*reinterpret_cast<const void* const*>(looper));
    }
    return tables;
}

int32 Roster::Count()
{
    std::lock_guard lock(mutex);
    return int32(loopers.size());
}

void Roster::ThreadStarted(uint64 token, std::thread handle)
{
    std::lock_guard lock(mutex);
    if (!exit_hook_installed) {
        exit_hook_installed = true;
        std::atexit([] { Roster::Get().JoinEnded(); });
    }
    threads[token] = Thread { std::move(handle), false };
    live_threads++;
}

void Roster::ThreadEnded(uint64 token)
{
    std::lock_guard lock(mutex);
    if (auto found = threads.find(token); found != threads.end())
        found->second.ended = true;
    // Counted down even when no entry is found: Join removes the entry before it waits, and
    // JoinAll would otherwise never see zero.
    live_threads--;
    changed.notify_all();
}

void Roster::Join(uint64 token)
{
    std::thread handle;
    {
        std::lock_guard lock(mutex);
        auto found = threads.find(token);
        if (found == threads.end() || found->second.handle.get_id() == std::this_thread::get_id())
            return;
        // Moving the handle out under the lock leaves it to one caller to join. The join itself
        // waits without the lock, because the ending thread needs it in ThreadEnded.
        handle = std::move(found->second.handle);
        threads.erase(found);
    }
    if (handle.joinable())
        handle.join();
}

void Roster::JoinEnded()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex);
        for (auto it = threads.begin(); it != threads.end();) {
            // A thread cannot join itself, so its own entry stays for a later call from elsewhere.
            if (it->second.ended && it->second.handle.get_id() != std::this_thread::get_id()) {
                ended.push_back(std::move(it->second.handle));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& handle : ended) {
        if (handle.joinable())
            handle.join();
    }
}

void Roster::JoinAll()
{
    {
        std::unique_lock lock(mutex);
        // Waits for every counted thread, so a looper's thread that called this would wait for
        // itself.
        changed.wait(lock, [&] { return live_threads == 0; });
    }
    JoinEnded();
}

void Roster::NotifyProgress()
{
    std::lock_guard lock(idle_mutex);
    progress.notify_all();
}

bool Roster::WaitUntilIdle(int32 timeout_ms)
{
    auto idle = [&] {
        std::lock_guard lock(mutex);
        for (auto& [token, looper] : loopers) {
            LooperState* state = Access::State(looper);
            if (!state->running.load())
                continue;
            std::lock_guard queue_lock(state->queue.mutex);
            // An empty queue is not enough: a batch in hand has left items, and its handlers may
            // still post more.
            if (state->queue.dispatching || !state->queue.items.empty())
                return false;
        }
        return true;
    };
    // Every looper notifies after it turns idle, taking idle_mutex, so checking under that
    // lock and then waiting misses no notice.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(idle_mutex);
    while (!idle()) {
        // A last look at the deadline, so loopers that turned idle just then still count.
        if (progress.wait_until(lock, deadline) == std::cv_status::timeout)
            return idle();
    }
    return true;
}

std::vector<const void*> RunningLooperClasses()
{
    return Roster::Get().ClassesInUse();
}

} // namespace nelk::detail
