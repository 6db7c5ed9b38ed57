#include "app/Internal.h"

#include <nelk/app.h>

#include <chrono>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

namespace nelk::detail {

thread_id CurrentThreadId()
{
    static thread_local thread_id id = thread_id(syscall(SYS_gettid));
    return id;
}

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
}

void Roster::Remove(NLooper* looper)
{
    std::lock_guard lock(mutex);
    loopers.erase(looper->Token());
    changed.notify_all();
}

bool Roster::With(uint64 token, const std::function<void(NLooper*)>& function)
{
    std::lock_guard lock(mutex);
    auto found = loopers.find(token);
    if (found == loopers.end())
        return false;
    function(found->second);
    return true;
}

std::vector<uint64> Roster::Tokens()
{
    std::lock_guard lock(mutex);
    std::vector<uint64> tokens;
    for (auto& [token, looper] : loopers)
        tokens.push_back(token);
    return tokens;
}

int32 Roster::Count()
{
    std::lock_guard lock(mutex);
    return int32(loopers.size());
}

void Roster::ThreadStarted()
{
    std::lock_guard lock(mutex);
    if (!exit_hook_installed) {
        exit_hook_installed = true;
        std::atexit([] { Roster::Get().JoinEnded(); });
    }
    live_threads++;
}

void Roster::ThreadEnded(uint64 token, std::thread handle)
{
    std::lock_guard lock(mutex);
    ended_threads.emplace_back(token, std::move(handle));
    live_threads--;
    changed.notify_all();
}

void Roster::Join(uint64 token)
{
    std::thread thread;
    {
        std::lock_guard lock(mutex);
        for (auto it = ended_threads.begin(); it != ended_threads.end(); ++it) {
            if (it->first == token) {
                thread = std::move(it->second);
                ended_threads.erase(it);
                break;
            }
        }
    }
    if (thread.joinable())
        thread.join();
}

void Roster::JoinEnded()
{
    std::vector<std::pair<uint64, std::thread>> threads;
    {
        std::lock_guard lock(mutex);
        threads.swap(ended_threads);
    }
    for (auto& [token, thread] : threads) {
        if (thread.joinable())
            thread.join();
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
            auto* state = Access::State(looper);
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

void Enqueue(LooperState* state, Queued queued)
{
    std::lock_guard lock(state->queue_mutex);
    state->queue.push_back(std::move(queued));
    state->queued.fetch_add(1, std::memory_order_release);
    if (state->sleeping)
        state->queue_ready.notify_one();
}

void AskToEnd(LooperState* state)
{
    std::lock_guard lock(state->queue_mutex);
    state->quit_asked = true;
    state->queue_ready.notify_all();
}

status_t PostTo(uint64 looper_token, const NMessage& message, uint64 handler_token)
{
    status_t status = N_BAD_HANDLER;
    Roster::Get().With(looper_token, [&](NLooper* looper) {
        NHandler* handler = nullptr;
        for (NHandler* candidate : Access::State(looper)->handlers) {
            if (candidate->Token() == handler_token)
                handler = candidate;
        }
        if (handler_token && !handler)
            return;
        status = looper->PostMessage(&message, handler);
    });
    return status;
}

} // namespace nelk::detail

using namespace nelk::detail;

namespace {

// An answer often follows within microseconds of the message that asked for it. Looking for
// it for a few microseconds before sleeping saves two thread switches per round trip; an
// idle looper still sleeps until there is work.
void SpinBriefly(LooperState* state)
{
    constexpr auto spin_for = std::chrono::microseconds(20);
    auto until = std::chrono::steady_clock::now() + spin_for;
    for (int32 i = 1; state->queued.load(std::memory_order_acquire) == 0; i++) {
        if (state->quit_asked.load(std::memory_order_relaxed))
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until)
            return;
    }
}

} // namespace

NLooper::NLooper(const char* name)
    : NHandler(name)
    , state(new LooperState)
{
    state->handlers.push_back(this);
    looper.store(this, std::memory_order_release);
    Roster::Get().Add(this);
}

NLooper::~NLooper()
{
    Roster::Get().Remove(this);
    for (NHandler* handler : state->handlers) {
        if (handler != this)
            handler->looper.store(nullptr, std::memory_order_release);
    }
    looper.store(nullptr, std::memory_order_release);
    auto end = state->end;
    delete state;
    if (end) {
        std::lock_guard lock(end->mutex);
        end->done = true;
        end->ended.notify_all();
    }
}

thread_id NLooper::Run()
{
    if (state->running.load() || state->end)
        return state->tid.load();
    state->end = std::make_shared<ThreadEnd>();
    Roster::Get().ThreadStarted();
    state->running.store(true);
    // NOTE: the new thread names itself, then waits for this lock before its loop starts, so
    // the handle is stored before the thread could want it back. It also waits for the looper
    // lock when the caller holds that, so nothing is dispatched before the caller lets go.
    // Once this lock is let go the looper may close and be gone at any moment: nothing of it
    // is read after that.
    std::lock_guard lock(state->queue_mutex);
    state->thread = std::thread([this] {
        state->tid.store(CurrentThreadId());
        {
            std::lock_guard wait(state->queue_mutex);
        }
        Loop();
    });
    thread_id started;
    while ((started = state->tid.load()) < 0)
        std::this_thread::yield();
    return started;
}

void NLooper::RunHere()
{
    state->tid.store(CurrentThreadId());
    state->running.store(true);
    Loop();
}

void NLooper::Loop()
{
    state->tid.store(CurrentThreadId());
    bool own_thread = state->end != nullptr;
    for (;;) {
        bool went_idle = false;
        {
            std::lock_guard lock(state->queue_mutex);
            if (state->queue.empty() && state->dispatching) {
                state->dispatching = false;
                went_idle = true;
            }
        }
        // NOTE: outside the queue lock; the test driver takes these locks the other way round.
        if (went_idle)
            Roster::Get().NotifyProgress();
        SpinBriefly(state);
        std::deque<Queued> batch;
        {
            std::unique_lock lock(state->queue_mutex);
            state->sleeping = true;
            state->queue_ready.wait(
                lock, [&] { return !state->queue.empty() || state->quit_asked; });
            state->sleeping = false;
            if (state->quit_asked)
                break;
            batch.swap(state->queue);
            state->queued.store(0, std::memory_order_relaxed);
            state->dispatching = true;
        }
        for (auto& queued : batch) {
            Lock();
            if (state->quit_asked) {
                Unlock();
                break;
            }
            NHandler* target = nullptr;
            for (NHandler* handler : state->handlers) {
                if (queued.handler == 0 ? handler == this : handler->Token() == queued.handler) {
                    target = handler;
                    break;
                }
            }
            if (target) {
                if (queued.ballot && queued.message->what == N_QUIT_REQUESTED) {
                    // The application asks; answer before a yes deletes this looper.
                    bool agreed = true;
                    try {
                        agreed = QuitRequested();
                    } catch (...) {
                    }
                    queued.ballot->Answer(agreed);
                    if (agreed)
                        state->ending = true;
                } else if ((target = ResolveTarget(queued.message.get(), target))) {
                    DispatchMessage(queued.message.get(), target);
                }
            }
            Unlock();
            if (state->ending)
                break;
        }
        if (state->ending || state->quit_asked)
            break;
        Lock();
        try {
            TurnEnded();
        } catch (...) {
        }
        Unlock();
    }
    {
        std::lock_guard lock(state->queue_mutex);
        state->queue.clear();
        state->dispatching = false;
    }
    state->running.store(false);
    Roster::Get().NotifyProgress();
    if (!own_thread)
        return; // the application: its owner deletes it
    Roster::Get().Remove(this);
    Lock();
    try {
        LoopEnded();
    } catch (...) {
    }
    // NOTE: the handle goes to the roster first; whoever joins it waits for this thread to
    // finish the deletion below.
    Roster::Get().ThreadEnded(Token(), std::move(state->thread));
    delete this;
}

filter_result NLooper::RunFilters(const NList* list, NMessage* message, NHandler** target)
{
    for (int32 i = 0; i < list->CountItems(); i++) {
        auto* filter = static_cast<NMessageFilter*>(list->ItemAt(i));
        if (!filter->FiltersAnyCommand() && filter->Command() != message->what)
            continue;
        if (filter->Filter(message, target) == N_SKIP_MESSAGE)
            return N_SKIP_MESSAGE;
        if (!*target)
            return N_SKIP_MESSAGE;
    }
    return N_DISPATCH_MESSAGE;
}

void NLooper::DispatchMessage(NMessage* message, NHandler* target)
{
    NMessage* previous = current_message;
    current_message = message;
    // NOTE: an exception from a hook must never end the loop; it ends this message only.
    try {
        if (RunFilters(&common_filters, message, &target) == N_DISPATCH_MESSAGE
            && RunFilters(target->FilterList(), message, &target) == N_DISPATCH_MESSAGE)
            HandleMessage(message, target);
    } catch (...) {
    }
    current_message = previous;
}

void NLooper::HandleMessage(NMessage* message, NHandler* target)
{
    switch (message->what) {
    case N_QUIT_REQUESTED:
        if (target == this) {
            if (QuitRequested())
                Quit();
            return;
        }
        break;
    case kQuitNow:
        if (target == this) {
            Quit();
            return;
        }
        break;
    case kWake:
        return;
    default:
        break;
    }
    target->MessageReceived(message);
}

NHandler* NLooper::ResolveTarget(NMessage*, NHandler* target)
{
    return target;
}

void NLooper::TurnEnded()
{
}
void NLooper::LoopEnded()
{
}

void NLooper::EndLoop()
{
    state->ending = true;
}

void NLooper::Quit()
{
    if (state->running.load() && state->tid.load() == CurrentThreadId()) {
        state->ending = true;
        return;
    }
    if (!state->end) {
        // It never ran: end it here.
        Roster::Get().Remove(this);
        try {
            LoopEnded();
        } catch (...) {
        }
        delete this;
        return;
    }
    // Running, or on its way out: its own thread ends it. The caller's hold on the lock ends
    // here, since the loop needs the lock to close.
    // NOTE: once the lock is let go the looper may be gone: read what is needed first.
    auto end = state->end;
    uint64 token = Token();
    AskToEnd(state);
    int32 held = IsLocked() ? state->lock_count : 0;
    for (int32 i = 0; i < held; i++)
        Unlock();
    {
        std::unique_lock lock(end->mutex);
        end->ended.wait(lock, [&] { return end->done; });
    }
    Roster::Get().Join(token);
}

bool NLooper::QuitRequested()
{
    return true;
}

status_t NLooper::PostMessage(uint32 what, NHandler* handler, NHandler* reply_to)
{
    NMessage message(what);
    return PostMessage(&message, handler, reply_to);
}

status_t NLooper::PostMessage(const NMessage* message, NHandler* handler, NHandler* reply_to)
{
    if (!message)
        return N_BAD_VALUE;
    if (handler && handler->Looper() != this)
        return N_MISMATCHED_VALUES;
    Queued queued;
    queued.message = std::make_unique<NMessage>(*message);
    queued.handler = handler && handler != this ? handler->Token() : 0;
    if (reply_to) {
        NLooper* reply_looper = reply_to->Looper();
        if (!reply_looper)
            return N_BAD_HANDLER;
        queued.message->reply_looper = reply_looper->Token();
        queued.message->reply_handler = reply_to == reply_looper ? 0 : reply_to->Token();
    }
    Enqueue(state, std::move(queued));
    return N_OK;
}

bool NLooper::Lock()
{
    std::unique_lock lock(state->lock_mutex);
    auto self = std::this_thread::get_id();
    if (state->lock_count > 0 && state->owner == self) {
        state->lock_count++;
        return true;
    }
    state->lock_free.wait(lock, [&] { return state->lock_count == 0; });
    state->owner = self;
    state->owner_tid = CurrentThreadId();
    state->lock_count = 1;
    return true;
}

void NLooper::Unlock()
{
    std::lock_guard lock(state->lock_mutex);
    if (state->lock_count == 0 || state->owner != std::this_thread::get_id())
        return;
    if (--state->lock_count == 0) {
        state->owner = std::thread::id();
        state->owner_tid = -1;
        state->lock_free.notify_one();
    }
}

bool NLooper::IsLocked() const
{
    std::lock_guard lock(state->lock_mutex);
    return state->lock_count > 0 && state->owner == std::this_thread::get_id();
}

thread_id NLooper::LockingThread() const
{
    std::lock_guard lock(state->lock_mutex);
    return state->owner_tid;
}

int32 NLooper::CountLocks() const
{
    std::lock_guard lock(state->lock_mutex);
    return state->lock_count;
}

thread_id NLooper::Thread() const
{
    return state->tid.load();
}
bool NLooper::IsRunning() const
{
    return state->running.load();
}

void NLooper::AddHandler(NHandler* handler)
{
    if (!handler || handler->Looper() == this)
        return;
    if (NLooper* previous = handler->Looper())
        previous->RemoveHandler(handler);
    state->handlers.push_back(handler);
    handler->looper.store(this, std::memory_order_release);
}

bool NLooper::RemoveHandler(NHandler* handler)
{
    if (!handler || handler == this)
        return false;
    for (auto it = state->handlers.begin(); it != state->handlers.end(); ++it) {
        if (*it == handler) {
            state->handlers.erase(it);
            handler->looper.store(nullptr, std::memory_order_release);
            return true;
        }
    }
    return false;
}

int32 NLooper::CountHandlers() const
{
    return int32(state->handlers.size());
}

NHandler* NLooper::HandlerAt(int32 index) const
{
    if (index < 0 || size_t(index) >= state->handlers.size())
        return nullptr;
    return state->handlers[size_t(index)];
}

void NLooper::AddCommonFilter(NMessageFilter* filter)
{
    if (!filter || common_filters.HasItem(filter))
        return;
    common_filters.AddItem(filter);
    filter->looper = this;
}

bool NLooper::RemoveCommonFilter(NMessageFilter* filter)
{
    if (!common_filters.RemoveItem(filter))
        return false;
    filter->looper = nullptr;
    return true;
}

int32 NLooper::CountQueued() const
{
    std::lock_guard lock(state->queue_mutex);
    return int32(state->queue.size());
}
