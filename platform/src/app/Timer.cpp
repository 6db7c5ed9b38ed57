// The timer service: one thread for every NTimer in the process.
//
// Timers of the same interval and alignment form one schedule with one beat. The thread
// sleeps in poll() on two timerfds, one on the monotonic clock for unaligned schedules and
// one on the wall clock for aligned ones (which also says when the wall clock was set), next
// to an eventfd that tells it the schedules changed. Each wake-up serves every schedule that
// is due: unaligned ones due within a millisecond are served early along with it, aligned
// ones never early, so a clock never shows the minute before it has come. Posting happens
// under the service's lock, so that a timer whose destructor has taken that lock is never
// posted for again; posting only queues and never waits for a looper.
#include "app/Internal.h"

#include <nelk/timer.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace nelk::detail {

struct Schedule;

struct TimerEntry {
    NMessenger target;
    NMessage message;
    int32 remaining = 0;
    int64 starts_at = 0; // the first beat it is served at, on its schedule's clock
    Schedule* schedule = nullptr;
};

struct Schedule {
    bigtime_t interval = 0;
    timer_alignment alignment = N_TIMER_UNALIGNED;
    int64 next = 0; // microseconds on the monotonic clock, or on the wall clock when aligned
    std::vector<TimerEntry*> members;

    bool Aligned() const { return alignment != N_TIMER_UNALIGNED; }
};

namespace {

constexpr int64 early_slack = 1000;

int64 Now(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return int64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The next whole second or minute of the wall clock after now.
int64 NextBoundary(timer_alignment alignment, int64 now)
{
    int64 unit = alignment == N_TIMER_ALIGN_MINUTE ? 60000000 : 1000000;
    return (now / unit + 1) * unit;
}

itimerspec At(int64 microseconds)
{
    itimerspec spec {};
    spec.it_value.tv_sec = time_t(microseconds / 1000000);
    spec.it_value.tv_nsec = long(microseconds % 1000000) * 1000;
    return spec;
}

class TimerService {
public:
    status_t Add(TimerEntry* entry, bigtime_t interval, timer_alignment alignment);
    void Remove(TimerEntry* entry);
    int32 Remaining(const TimerEntry* entry);
    void Stop();
    int64 WakeUps() const { return wake_ups.load(); }

private:
    status_t Start();
    void Watch();
    void Serve();
    void Realign();
    void Arm();
    void Drop(TimerEntry* entry);

    std::mutex mutex;
    std::vector<std::unique_ptr<Schedule>> schedules;
    std::thread thread;
    int monotonic_fd = -1;
    int wall_fd = -1;
    int wake_fd = -1;
    bool stopping = false;
    std::atomic<int64> wake_ups { 0 };
};

TimerService& Service()
{
    // Never destroyed: timers may be deleted by static destructors.
    static TimerService* service = new TimerService;
    return *service;
}

status_t TimerService::Start()
{
    if (thread.joinable())
        return N_OK;
    monotonic_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    wall_fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (monotonic_fd < 0 || wall_fd < 0 || wake_fd < 0) {
        for (int* fd : { &monotonic_fd, &wall_fd, &wake_fd }) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        return N_ERROR;
    }
    stopping = false;
    try {
        thread = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
        return N_ERROR;
    }
    return N_OK;
}

status_t TimerService::Add(TimerEntry* entry, bigtime_t interval, timer_alignment alignment)
{
    std::lock_guard lock(mutex);
    if (status_t status = Start(); status != N_OK)
        return status;
    Schedule* schedule = nullptr;
    for (auto& candidate : schedules) {
        if (candidate->interval == interval && candidate->alignment == alignment)
            schedule = candidate.get();
    }
    bool aligned = alignment != N_TIMER_UNALIGNED;
    int64 now = Now(aligned ? CLOCK_REALTIME : CLOCK_MONOTONIC);
    if (!schedule) {
        auto made = std::make_unique<Schedule>();
        made->interval = interval;
        made->alignment = alignment;
        made->next = aligned ? NextBoundary(alignment, now) : now + interval;
        schedule = made.get();
        schedules.push_back(std::move(made));
        entry->starts_at = schedule->next;
    } else {
        // NOTE: a beat less than half an interval away comes too soon for a new timer.
        entry->starts_at = schedule->next;
        if (!aligned && entry->starts_at - now < interval / 2)
            entry->starts_at += interval;
    }
    entry->schedule = schedule;
    schedule->members.push_back(entry);
    Arm();
    return N_OK;
}

void TimerService::Drop(TimerEntry* entry)
{
    Schedule* schedule = entry->schedule;
    if (!schedule)
        return;
    entry->schedule = nullptr;
    std::erase(schedule->members, entry);
    if (schedule->members.empty())
        std::erase_if(schedules, [&](const auto& each) { return each.get() == schedule; });
}

void TimerService::Remove(TimerEntry* entry)
{
    std::lock_guard lock(mutex);
    Drop(entry);
    entry->remaining = 0;
    if (thread.joinable())
        Arm();
}

int32 TimerService::Remaining(const TimerEntry* entry)
{
    std::lock_guard lock(mutex);
    return entry->remaining;
}

// With the lock held: each clock's timerfd set to its earliest beat, or disarmed.
void TimerService::Arm()
{
    int64 monotonic = 0;
    int64 wall = 0;
    for (auto& schedule : schedules) {
        int64& earliest = schedule->Aligned() ? wall : monotonic;
        if (earliest == 0 || schedule->next < earliest)
            earliest = schedule->next;
    }
    itimerspec off {};
    itimerspec wall_at = At(wall);
    itimerspec monotonic_at = At(monotonic);
    timerfd_settime(monotonic_fd, TFD_TIMER_ABSTIME, monotonic ? &monotonic_at : &off, nullptr);
    timerfd_settime(
        wall_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, wall ? &wall_at : &off, nullptr);
}

void TimerService::Watch()
{
    pthread_setname_np(pthread_self(), "timers");
    pollfd fds[3] = { { monotonic_fd, POLLIN, 0 }, { wall_fd, POLLIN, 0 }, { wake_fd, POLLIN, 0 } };
    for (;;) {
        if (poll(fds, 3, -1) < 0)
            continue;
        uint64 count;
        if (fds[2].revents) {
            ssize_t got = read(wake_fd, &count, sizeof count);
            (void)got;
        }
        bool clock_set = false;
        if (fds[1].revents && read(wall_fd, &count, sizeof count) < 0 && errno == ECANCELED)
            clock_set = true;
        if (fds[0].revents) {
            ssize_t got = read(monotonic_fd, &count, sizeof count);
            (void)got;
        }
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        if (clock_set)
            Realign();
        if (fds[0].revents || fds[1].revents) {
            wake_ups++;
            Serve();
        }
        Arm();
    }
}

// With the lock held: every due schedule posts for each member whose first beat has come.
void TimerService::Serve()
{
    int64 monotonic_now = Now(CLOCK_MONOTONIC);
    int64 wall_now = Now(CLOCK_REALTIME);
    std::vector<TimerEntry*> finished;
    for (auto& schedule : schedules) {
        int64 now = schedule->Aligned() ? wall_now : monotonic_now;
        int64 slack = schedule->Aligned() ? 0 : early_slack;
        if (schedule->next > now + slack)
            continue;
        for (TimerEntry* member : schedule->members) {
            if (member->starts_at > schedule->next)
                continue;
            if (member->target.SendMessage(&member->message) != N_OK)
                member->remaining = 0; // its target has gone
            else if (member->remaining > 0)
                member->remaining--;
            if (member->remaining == 0)
                finished.push_back(member);
        }
        // Beats missed while the machine slept are skipped, not made up for.
        schedule->next += schedule->interval;
        if (schedule->next <= now)
            schedule->next += (now - schedule->next) / schedule->interval * schedule->interval
                + schedule->interval;
    }
    for (TimerEntry* entry : finished)
        Drop(entry);
}

// With the lock held: the wall clock was set, so aligned schedules find their boundary again.
void TimerService::Realign()
{
    int64 wall_now = Now(CLOCK_REALTIME);
    for (auto& schedule : schedules) {
        if (!schedule->Aligned())
            continue;
        schedule->next = NextBoundary(schedule->alignment, wall_now);
        for (TimerEntry* member : schedule->members)
            member->starts_at = std::min(member->starts_at, schedule->next);
    }
}

void TimerService::Stop()
{
    std::thread ending;
    {
        std::lock_guard lock(mutex);
        if (!thread.joinable())
            return;
        stopping = true;
        uint64 one = 1;
        ssize_t written = write(wake_fd, &one, sizeof one);
        (void)written;
        ending = std::move(thread);
    }
    ending.join();
    std::lock_guard lock(mutex);
    for (int* fd : { &monotonic_fd, &wall_fd, &wake_fd }) {
        close(*fd);
        *fd = -1;
    }
    // Timers that outlive the service start it again when they are next made; the ones
    // left have stopped.
    for (auto& schedule : schedules) {
        for (TimerEntry* member : schedule->members) {
            member->schedule = nullptr;
            member->remaining = 0;
        }
    }
    schedules.clear();
}

} // namespace

void StopTimers()
{
    Service().Stop();
}

int64 TimerWakeUps()
{
    return Service().WakeUps();
}

} // namespace nelk::detail

using namespace nelk::detail;

NTimer::NTimer(const NMessenger& target, const NMessage& message, bigtime_t interval, int32 count,
    timer_alignment alignment)
    : interval(interval)
{
    if (interval < 1000 || count == 0 || count < -1 || alignment < N_TIMER_UNALIGNED
        || alignment > N_TIMER_ALIGN_MINUTE) {
        status = N_BAD_VALUE;
        return;
    }
    if (!target.LooperToken()) {
        status = N_BAD_HANDLER;
        return;
    }
    try {
        entry = new TimerEntry { target, message, count, 0, nullptr };
    } catch (const std::bad_alloc&) {
        status = N_NO_MEMORY;
        return;
    }
    status = Service().Add(entry, interval, alignment);
}

NTimer::~NTimer()
{
    if (entry && status == N_OK)
        Service().Remove(entry);
    delete entry;
}

int32 NTimer::Remaining() const
{
    return entry && status == N_OK ? Service().Remaining(entry) : 0;
}
