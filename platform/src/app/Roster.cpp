#include "app/Roster.h"

#include "app/Internal.h"

#include <chrono>
#include <cstdlib>
#include <sys/eventfd.h>
#include <unistd.h>

namespace nelk::detail {

QuitBallot::QuitBallot(std::shared_ptr<QuitTally> tally)
    : tally(std::move(tally))
{
}

QuitBallot::~QuitBallot()
{
    // A looper that closed before it could answer has nothing against quitting.
    if (!done)
        Answer(true);
}

void QuitBallot::Answer(bool agreed)
{
    if (done)
        return;
    done = true;
    std::lock_guard lock(tally->mutex);
    if (!agreed)
        tally->all_agreed = false;
    tally->pending--;
    tally->answered.notify_all();
}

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
    const void* looper_class = *reinterpret_cast<const void* const*>(looper);
    ending.insert(looper_class);
    return looper_class;
}

void Roster::Ended(const void* looper_class)
{
    std::lock_guard lock(mutex);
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
            std::lock_guard queue_lock(state->queue_mutex);
            if (state->dispatching || !state->queue.empty())
                return false;
        }
        return true;
    };
    // Every looper notifies after it turns idle, taking idle_mutex, so checking under that
    // lock and then waiting misses no notice.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(idle_mutex);
    while (!idle()) {
        if (progress.wait_until(lock, deadline) == std::cv_status::timeout)
            return idle();
    }
    return true;
}

std::vector<const void*> RunningLooperClasses()
{
    return Roster::Get().ClassesInUse();
}

LooperState::LooperState()
    : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

LooperState::~LooperState()
{
    if (wake_fd >= 0)
        close(wake_fd);
    if (wall_timer_fd >= 0)
        close(wall_timer_fd);
}

namespace {

// With queue_mutex held.
void WakeLocked(LooperState* state)
{
    if (!state->sleeping)
        return;
    uint64 one = 1;
    ssize_t written = write(state->wake_fd, &one, sizeof one);
    (void)written; // a full counter wakes the looper all the same
}

// With queue_mutex held: whether posts of programs are refused now.
bool Full(const LooperState* state)
{
    return state->queue.size() >= size_t(N_LOOPER_QUEUE_CAPACITY);
}

// With queue_mutex held.
void Push(LooperState* state, Queued queued)
{
    state->queue.push_back(std::move(queued));
    state->queued.fetch_add(1, std::memory_order_release);
    WakeLocked(state);
}

} // namespace

void Wake(LooperState* state)
{
    std::lock_guard lock(state->queue_mutex);
    WakeLocked(state);
}

void Enqueue(LooperState* state, Queued queued)
{
    std::lock_guard lock(state->queue_mutex);
    Push(state, std::move(queued));
}

void Enqueue(LooperState* state, NMessage message, uint64 handler)
{
    Queued queued;
    queued.message = std::make_unique<NMessage>(std::move(message));
    queued.handler = handler;
    Enqueue(state, std::move(queued));
}

void AskToEnd(LooperState* state)
{
    {
        std::lock_guard lock(state->lock_mutex);
        state->ending_started = true;
        state->lock_free.notify_all();
    }
    std::lock_guard lock(state->queue_mutex);
    state->quit_asked = true;
    WakeLocked(state);
}

bool EnqueueBounded(LooperState* state, Queued queued)
{
    std::lock_guard lock(state->queue_mutex);
    if (Full(state))
        return false;
    Push(state, std::move(queued));
    return true;
}

namespace {

status_t Post(uint64 looper_token, const NMessage& message, uint64 handler_token, bool bounded)
{
    status_t status = N_BAD_HANDLER;
    Queued queued;
    queued.message = std::make_unique<NMessage>(message);
    queued.handler = handler_token;
    Roster::Get().With(looper_token, [&](NLooper*, LooperState* state) {
        std::lock_guard lock(state->queue_mutex);
        if (handler_token && !state->by_token.contains(handler_token))
            return;
        if (bounded && Full(state)) {
            status = N_WOULD_BLOCK;
            return;
        }
        Push(state, std::move(queued));
        status = N_OK;
    });
    return status;
}

} // namespace

status_t PostTo(uint64 looper_token, const NMessage& message, uint64 handler_token)
{
    return Post(looper_token, message, handler_token, false);
}

status_t PostBounded(uint64 looper_token, const NMessage& message, uint64 handler_token)
{
    return Post(looper_token, message, handler_token, true);
}

} // namespace nelk::detail
