// Loopers: the queue, the lock, the loop, and the one way a looper ends.
//
// Who deletes a looper, on which thread, and when. A looper that runs is deleted by its own
// thread once its loop ends: after Quit() on that thread, after it agreed to a quit request,
// or when another thread asked it to end (Quit() from that thread waits until it is gone). A
// looper that never ran is deleted at once by the thread that calls its Quit(). Either way
// Finish() ends it: from then on no other thread can take its lock, the roster forgets it,
// LoopEnded() runs once with the lock held, and the looper is deleted. The application is
// the exception: its loop runs on the thread that calls its Run(), and whoever made it
// deletes it after Run() has returned.
#include "app/Clock.h"
#include "app/Describe.h"
#include "app/LooperState.h"
#include "app/Roster.h"
#include "app/Schedule.h"
#include "app/TimerService.h"
#include "crash/CrashGuard.h"
#include "support/Debug.h"

#include <nelk/app.h>
#include <nelk/debug.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <semaphore>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace nelk::detail {

namespace {

// How often a looper that lacks its wake-up descriptors looks at its queue (Sleep).
constexpr int deaf_poll_ms = 5;

// The kit numbers threads itself, so that a looper's thread has its id before it first runs:
// Run need not wait for the new thread to start.
std::atomic<thread_id> next_thread_id { 1 };
thread_local thread_id this_thread_id = 0;

} // namespace

thread_id CurrentThreadId()
{
    if (this_thread_id == 0)
        this_thread_id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return this_thread_id;
}

LooperState::~LooperState()
{
    if (wall_timer_fd >= 0)
        close(wall_timer_fd);
}

void AskToEnd(LooperState* state)
{
    {
        std::lock_guard lock(state->lock_mutex);
        state->ending_started = true;
        state->lock_free.notify_all();
    }
    std::lock_guard lock(state->queue.mutex);
    state->queue.quit_asked = true;
    WakeLocked(&state->queue);
}

} // namespace nelk::detail

using namespace nelk::detail;

namespace {

// An answer often follows within microseconds of the message that asked for it. Looking for
// it for a few microseconds before sleeping saves two thread switches per round trip (2 us
// against 100 us a round trip in kit_bench); an idle looper still sleeps until there is work.
// Only after a batch that held a message from another thread: after one of timers' beats
// nothing answers, and the idle bar's CPU went down by a tenth without that spin, its
// wake-ups unchanged.
void SpinBriefly(LooperState* state)
{
    constexpr auto spin_for = std::chrono::microseconds(20);
    auto until = std::chrono::steady_clock::now() + spin_for;
    for (int32 i = 1; state->queue.length.load(std::memory_order_acquire) == 0; i++) {
        if (state->queue.quit_asked.load(std::memory_order_relaxed))
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until)
            return;
    }
}

// A thread's name as top -H and a debugger show it: the looper's name, cut to the 15 bytes
// the kernel keeps, at a character's start; a looper without a name is a "window" or a
// "looper".
struct ThreadName {
    ThreadName(const char* name, bool is_window)
    {
        if (!*name)
            name = is_window ? "window" : "looper";
        size_t length = std::min<size_t>(std::strlen(name), sizeof text - 1);
        if (length < std::strlen(name)) {
            while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
                length--;
        }
        std::memcpy(text, name, length);
        text[length] = '\0';
    }
    char text[16] = {};
};

} // namespace

NLooper::NLooper(const char* name)
    : NHandler(name)
    , state(new LooperState)
{
    state->handlers.push_back(this);
    state->queue.by_token[Token()] = this;
    looper.store(this, std::memory_order_release);
    Roster::Get().Add(this);
}

NLooper::~NLooper()
{
    // A looper deleted without Finish (deleted directly, or the application) leaves here.
    Roster::Get().Remove(this);
    StopTimersFor(Token());
    for (NHandler* handler : state->handlers) {
        if (handler != this)
            handler->looper.store(nullptr, std::memory_order_release);
    }
    looper.store(nullptr, std::memory_order_release);
    auto end = state->end;
    delete state;
    std::lock_guard lock(end->mutex);
    end->done = true;
    end->ended.notify_all();
}

thread_id NLooper::Run()
{
    if (state->started.exchange(true))
        return state->tid.load();
    state->own_thread.store(true);
    state->running.store(true);
    // NOTE: the new thread waits at the gate until its handle is in the roster, so that
    // whoever joins it finds it there. Once it passes the gate the looper may close and be
    // gone at any moment: nothing of it is read here after that.
    thread_id started = next_thread_id.fetch_add(1, std::memory_order_relaxed);
    state->tid.store(started);
    auto gate = std::make_shared<std::binary_semaphore>(0);
    ThreadName name(Name(), state->is_window);
    std::thread thread([this, gate, started, name] {
        this_thread_id = started;
        pthread_setname_np(pthread_self(), name.text);
        // An alternate signal stack, so that the crash guard sees a hook overflow its stack.
        nelk::detail::crash_guard::PrepareThread();
        gate->acquire();
        Loop();
    });
    {
        std::lock_guard lock(state->lock_mutex);
        state->finisher = thread.get_id();
    }
    Roster::Get().ThreadStarted(Token(), std::move(thread));
    gate->release();
    return started;
}

void NLooper::RunHere()
{
    state->tid.store(CurrentThreadId());
    {
        std::lock_guard lock(state->lock_mutex);
        state->finisher = std::this_thread::get_id();
    }
    state->started.store(true);
    state->running.store(true);
    Loop();
}

void NLooper::Loop()
{
    for (;;) {
        std::deque<Queued> batch;
        if (!WaitForBatch(&batch) || !DispatchBatch(&batch))
            break;
        Lock();
        try {
            TurnEnded();
        } catch (...) {
            nelk::detail::ReportHookException("TurnEnded of %s", Described("looper", this).text);
        }
        Unlock();
    }
    {
        std::deque<Queued> dropped; // unanswered ballots answer yes as they go
        std::lock_guard lock(state->queue.mutex);
        TakeLocked(&state->queue, &dropped);
        state->queue.dispatching = false;
    }
    // NOTE: from here to its delete the looper runs code of its class that an add-on may hold
    // (LoopEnded, the destructor): the class stays in use, so the add-on stays mapped.
    if (state->own_thread.load())
        state->ending_class = Roster::Get().Ending(this);
    state->running.store(false);
    Roster::Get().NotifyProgress();
    // The application's loop ran on the caller of Run, which deletes it.
    if (state->own_thread.load())
        Finish();
}

bool NLooper::WaitForBatch(std::deque<Queued>* batch)
{
    bool went_idle = false;
    {
        std::lock_guard lock(state->queue.mutex);
        if (state->queue.items.empty() && state->queue.dispatching) {
            state->queue.dispatching = false;
            went_idle = true;
        }
    }
    // NOTE: outside the queue lock; the test driver takes these locks the other way round.
    if (went_idle)
        Roster::Get().NotifyProgress();
    if (std::exchange(state->answer_may_follow, false))
        SpinBriefly(state);
    for (;;) {
        // The timers that post to this looper are served here, on its own thread: a beat
        // wakes only the looper it is for.
        if (state->timers.load(std::memory_order_acquire))
            ServeTimers(Token());
        {
            std::lock_guard lock(state->queue.mutex);
            if (state->queue.quit_asked)
                return false;
            if (!state->queue.items.empty()) {
                TakeLocked(&state->queue, batch);
                state->queue.dispatching = true;
                return true;
            }
            state->queue.sleeping = true;
        }
        Sleep();
        std::lock_guard lock(state->queue.mutex);
        state->queue.sleeping = false;
    }
}

void NLooper::Sleep()
{
    int64 monotonic = 0;
    int64 wall = 0;
    // NOTE: while a test holds the clocks, only the test moves time, and it serves what comes
    // due itself: the looper sleeps until it is woken.
    if (state->timers.load(std::memory_order_acquire) && !ClockHeld())
        NextTimers(Token(), &monotonic, &wall);
    if (wall && state->wall_timer_fd < 0)
        state->wall_timer_fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (state->wall_timer_fd >= 0) {
        // NOTE: set on the wall clock itself, so that a beat at the minute comes at the minute
        // whatever the clock did meanwhile; a reader learns when the clock is set. 0 disarms.
        itimerspec at {};
        at.it_value.tv_sec = time_t(wall / 1000000);
        at.it_value.tv_nsec = long(wall % 1000000) * 1000;
        timerfd_settime(
            state->wall_timer_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr);
    }
    int timeout = -1;
    if (monotonic) {
        int64 left = SaturatingAdd(monotonic, -MonotonicNow());
        timeout = int(std::clamp<int64>(SaturatingAdd(left, 999) / 1000, 0, 1 << 30));
    }
    // NOTE: a looper whose eventfd or wall-clock timer could not be made (the process had run
    // out of descriptors) cannot be woken by them: it looks at its queue and its timers every
    // few milliseconds instead, busy but never deaf.
    if (state->queue.wake_fd < 0 || (wall && state->wall_timer_fd < 0))
        timeout = timeout < 0 ? deaf_poll_ms : std::min(timeout, deaf_poll_ms);
    pollfd fds[2] = { { state->queue.wake_fd, POLLIN, 0 }, { state->wall_timer_fd, POLLIN, 0 } };
    if (poll(fds, state->wall_timer_fd >= 0 ? 2 : 1, timeout) <= 0)
        return;
    uint64 count;
    if (fds[0].revents) {
        ssize_t got = read(state->queue.wake_fd, &count, sizeof count);
        (void)got;
    }
    if (state->wall_timer_fd >= 0 && fds[1].revents
        && read(state->wall_timer_fd, &count, sizeof count) < 0 && errno == ECANCELED)
        RealignTimers();
}

bool NLooper::DispatchBatch(std::deque<Queued>* batch)
{
    for (size_t i = 0; i < batch->size(); i++) {
        // NOTE: what went first since the batch was taken (a quit) comes before its rest.
        if (state->queue.quit_waiting.load(std::memory_order_acquire)) {
            PutBack(&state->queue, batch, i);
            return true;
        }
        Queued& queued = (*batch)[i];
        state->answer_may_follow = state->answer_may_follow || !queued.beat;
        Lock();
        if (state->queue.quit_asked) {
            Unlock();
            return false;
        }
        // The target is found here, on the looper's thread: a handler that left is not there.
        auto found = state->queue.by_token.find(queued.handler ? queued.handler : Token());
        NHandler* target = found == state->queue.by_token.end() ? nullptr : found->second;
        if (target && queued.ballot && queued.message->what == N_QUIT_REQUESTED)
            AnswerBallot(queued.ballot.get());
        else if (target && (target = ResolveTarget(queued.message.get(), target)))
            DispatchMessage(queued.message.get(), target);
        Unlock();
        if (state->ending)
            return false;
    }
    return !state->ending && !state->queue.quit_asked;
}

void NLooper::AnswerBallot(QuitBallot* ballot)
{
    // The application asks; answer before a yes deletes this looper.
    bool agreed = true;
    try {
        agreed = QuitRequested();
    } catch (...) {
        nelk::detail::ReportHookException("QuitRequested of %s", Described("looper", this).text);
    }
    ballot->Answer(agreed);
    if (agreed)
        state->ending = true;
}

void NLooper::Finish()
{
    {
        std::lock_guard lock(state->lock_mutex);
        state->ending_started = true;
        state->finisher = std::this_thread::get_id();
        state->lock_free.notify_all();
    }
    Roster::Get().Remove(this);
    Lock();
    try {
        LoopEnded();
    } catch (...) {
        nelk::detail::ReportHookException("LoopEnded of %s", Described("looper", this).text);
    }
    if (state->own_thread.load())
        Roster::Get().ThreadEnded(Token());
    const void* ending_class = state->ending_class;
    delete this;
    if (ending_class)
        Roster::Get().Ended(ending_class);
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
            && RunFilters(target->FilterList(), message, &target) == N_DISPATCH_MESSAGE) {
            nelk::detail::crash_guard::HookCall hook(target);
            HandleMessage(message, target);
        }
    } catch (...) {
        // The target may be gone by now; the looper and the message are not.
        nelk::detail::ReportHookException("a hook handling the message '%s' in %s",
            CodeText(message->what).text, Described("looper", this).text);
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
    if (!state->started.load()) {
        // It never ran: it ends here, on this thread.
        Finish();
        return;
    }
    // It runs: its own thread ends it, and this one waits. The caller's hold on the lock
    // ends here, since the loop needs the lock to close.
    // NOTE: once the lock is let go the looper may be gone: read what is needed first.
    auto end = state->end;
    uint64 token = Token();
    int32 held = CountLocks() > 0 && IsLocked() ? CountLocks() : 0;
    AskToEnd(state);
    for (int32 i = 0; i < held; i++)
        Unlock();
    {
        std::unique_lock lock(end->mutex);
        end->ended.wait(lock, [&] { return end->done; });
    }
    Roster::Get().Join(token);
}

status_t NLooper::QuitAndWait(uint64 token)
{
    std::shared_ptr<ThreadEnd> end;
    bool refused = false;
    bool live = Roster::Get().With(token, [&](NLooper*, LooperState* found) {
        // One that never ran (or the application) is its owner's to end.
        refused = !found->own_thread.load() || found->tid.load() == CurrentThreadId();
        if (refused)
            return;
        end = found->end;
        AskToEnd(found);
    });
    if (refused)
        return N_NOT_ALLOWED;
    if (end) {
        std::unique_lock lock(end->mutex);
        end->ended.wait(lock, [&] { return end->done; });
    }
    // A looper that was ending already is waited for here too.
    Roster::Get().Join(token);
    return live ? N_OK : N_BAD_HANDLER;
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

// NOTE: the handler's looper is an atomic that only the handler's looper changes, so reading
// it here is no race; it is a snapshot, and the looper's own thread has the last word: it
// looks the handler up by token when the message comes out of the queue.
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
    return EnqueueBounded(&state->queue, std::move(queued)) ? N_OK : N_WOULD_BLOCK;
}

bool NLooper::Lock()
{
    return LockWithTimeout(N_INFINITE_TIMEOUT) == N_OK;
}

status_t NLooper::LockWithTimeout(bigtime_t timeout)
{
    std::unique_lock lock(state->lock_mutex);
    auto self = std::this_thread::get_id();
    if (state->lock_count > 0 && state->owner == self) {
        state->lock_count++;
        return N_OK;
    }
    auto refused = [&] { return state->ending_started && self != state->finisher; };
    // NOTE: the looper's own thread goes first: a thread that takes and lets go of the lock
    // over and over (a module's worker) must not keep the loop from its next message.
    bool own = state->tid.load() == CurrentThreadId();
    auto available = [&] {
        return (state->lock_count == 0 && (own || state->loop_waiting == 0)) || refused();
    };
    if (own)
        state->loop_waiting++;
    bool got = true;
    if (timeout < 0)
        state->lock_free.wait(lock, available);
    else
        got = state->lock_free.wait_for(lock, std::chrono::microseconds(timeout), available);
    if (own && --state->loop_waiting == 0)
        state->lock_free.notify_all();
    if (!got)
        return N_TIMED_OUT;
    if (refused())
        return N_BAD_HANDLER;
    state->owner = self;
    state->owner_tid = CurrentThreadId();
    state->lock_count = 1;
    return N_OK;
}

void NLooper::Unlock()
{
    std::lock_guard lock(state->lock_mutex);
    if (state->lock_count == 0 || state->owner != std::this_thread::get_id())
        return;
    if (--state->lock_count == 0) {
        state->owner = std::thread::id();
        state->owner_tid = -1;
        state->lock_free.notify_all();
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
    {
        std::lock_guard lock(state->queue.mutex);
        state->queue.by_token[handler->Token()] = handler;
    }
    handler->looper.store(this, std::memory_order_release);
}

bool NLooper::RemoveHandler(NHandler* handler)
{
    if (!handler || handler == this)
        return false;
    for (auto it = state->handlers.begin(); it != state->handlers.end(); ++it) {
        if (*it == handler) {
            state->handlers.erase(it);
            {
                std::lock_guard lock(state->queue.mutex);
                state->queue.by_token.erase(handler->Token());
            }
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
    std::lock_guard lock(state->queue.mutex);
    return int32(state->queue.items.size());
}
