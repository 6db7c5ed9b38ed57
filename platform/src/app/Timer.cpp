// Timers, served by the loopers they post to.
//
// Timers of the same interval and alignment form one schedule: they beat together. Each timer
// knows the looper its messenger names, and that looper serves it: before the looper sleeps it
// posts what is due to itself and learns its next beat, which bounds its sleep (on the
// monotonic clock through poll's timeout, and for timers aligned to the wall clock through a
// timerfd set on the wall clock itself). So a beat wakes only the looper it posts to, once for
// all its timers of that beat, and no timer means no wake-up at all. There is no timer thread.
// Posting happens under the service's lock, so a timer whose destructor has taken that lock
// is never posted for again.
#include "app/LooperState.h"
#include "app/Queue.h"
#include "app/Roster.h"
#include "app/TimerService.h"

#include <nelk/timer.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace nelk::detail {

struct Schedule;

struct TimerEntry {
    NMessenger target;
    NMessage message;
    int32 remaining = 0;
    int64 due = 0; // its next beat, on its schedule's clock
    Schedule* schedule = nullptr;
};

struct Schedule {
    bigtime_t interval = 0;
    timer_alignment alignment = N_TIMER_UNALIGNED;
    int64 phase = 0; // some beat of the schedule, on its clock
    std::vector<TimerEntry*> members;

    bool Aligned() const { return alignment != N_TIMER_UNALIGNED; }
};

namespace {

// A beat this close is served along with one that is due: an early post by a millisecond
// saves a wake-up. Never for a timer aligned to the wall clock, which must not be early.
constexpr int64 early_slack = 1000;

int64 Now(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return int64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64 Now(const Schedule& schedule)
{
    return Now(schedule.Aligned() ? CLOCK_REALTIME : CLOCK_MONOTONIC);
}

// The next whole second or minute of the wall clock after now.
int64 NextBoundary(timer_alignment alignment, int64 now)
{
    int64 unit = alignment == N_TIMER_ALIGN_MINUTE ? 60000000 : 1000000;
    return (now / unit + 1) * unit;
}

// The first beat of the schedule after from: phase + n * interval > from.
int64 BeatAfter(const Schedule& schedule, int64 from)
{
    int64 distance = from - schedule.phase;
    int64 beats = distance >= 0 ? distance / schedule.interval
                                : -((-distance + schedule.interval - 1) / schedule.interval);
    return schedule.phase + (beats + 1) * schedule.interval;
}

class TimerService {
public:
    // False, and nothing added, when the entry's looper has gone.
    bool Add(TimerEntry* entry, bigtime_t interval, timer_alignment alignment);
    void Remove(TimerEntry* entry);
    int32 Remaining(const TimerEntry* entry);
    void Serve(uint64 looper);
    void Next(uint64 looper, int64* monotonic, int64* wall);
    void Realign();
    void StopFor(uint64 looper);
    void StopAll();
    int64 WakeUps() const { return wake_ups.load(); }

private:
    void Drop(TimerEntry* entry);

    std::mutex mutex;
    std::vector<std::unique_ptr<Schedule>> schedules;
    std::atomic<int64> wake_ups { 0 };
};

TimerService& Service()
{
    // Never destroyed: timers may be deleted by static destructors.
    static TimerService* service = new TimerService;
    return *service;
}

bool TimerService::Add(TimerEntry* entry, bigtime_t interval, timer_alignment alignment)
{
    std::lock_guard lock(mutex);
    // NOTE: a looper leaves the roster before it stops its timers under this lock, so one
    // that is alive now stops this entry too when it ends. The looper may sleep until a
    // later beat: it looks again.
    if (!Roster::Get().With(
            entry->target.LooperToken(), [](NLooper*, LooperState* state) { Wake(&state->queue); }))
        return false;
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
        made->phase = aligned ? NextBoundary(alignment, now) : now + interval;
        schedule = made.get();
        schedules.push_back(std::move(made));
        entry->due = schedule->phase;
    } else if (aligned) {
        // The schedule's first beat from the next whole second or minute on.
        entry->due = BeatAfter(*schedule, NextBoundary(alignment, now) - 1);
    } else {
        // NOTE: a beat less than half an interval away comes too soon for a new timer.
        entry->due = BeatAfter(*schedule, now + interval / 2 - 1);
    }
    entry->schedule = schedule;
    schedule->members.push_back(entry);
    return true;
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
}

int32 TimerService::Remaining(const TimerEntry* entry)
{
    std::lock_guard lock(mutex);
    return entry->remaining;
}

void TimerService::Serve(uint64 looper)
{
    std::lock_guard lock(mutex);
    int64 monotonic_now = 0;
    int64 wall_now = 0;
    std::vector<TimerEntry*> finished;
    bool served = false;
    for (auto& schedule : schedules) {
        for (TimerEntry* member : schedule->members) {
            if (member->target.LooperToken() != looper)
                continue;
            int64& now = schedule->Aligned() ? wall_now : monotonic_now;
            if (!now)
                now = Now(*schedule);
            if (member->due > now + (schedule->Aligned() ? 0 : early_slack))
                continue;
            served = true;
            // NOTE: posted as the kit posts, never refused for a full queue: a timer makes at
            // most one message a beat.
            if (PostTo(member->target.LooperToken(), member->message, member->target.HandlerToken())
                != N_OK)
                member->remaining = 0; // its handler has gone
            else if (member->remaining > 0)
                member->remaining--;
            if (member->remaining == 0)
                finished.push_back(member);
            // Beats missed while the looper was busy or the machine slept are skipped.
            member->due = BeatAfter(*schedule, std::max(member->due, now));
        }
    }
    for (TimerEntry* entry : finished)
        Drop(entry);
    if (served)
        wake_ups++;
}

void TimerService::Next(uint64 looper, int64* monotonic, int64* wall)
{
    std::lock_guard lock(mutex);
    *monotonic = 0;
    *wall = 0;
    for (auto& schedule : schedules) {
        for (TimerEntry* member : schedule->members) {
            if (member->target.LooperToken() != looper)
                continue;
            int64& next = schedule->Aligned() ? *wall : *monotonic;
            if (!next || member->due < next)
                next = member->due;
        }
    }
}

void TimerService::Realign()
{
    std::lock_guard lock(mutex);
    int64 wall_now = Now(CLOCK_REALTIME);
    for (auto& schedule : schedules) {
        if (!schedule->Aligned())
            continue;
        schedule->phase = NextBoundary(schedule->alignment, wall_now);
        for (TimerEntry* member : schedule->members)
            member->due = schedule->phase;
    }
}

void TimerService::StopFor(uint64 looper)
{
    std::lock_guard lock(mutex);
    std::vector<TimerEntry*> stopped;
    for (auto& schedule : schedules) {
        for (TimerEntry* member : schedule->members) {
            if (member->target.LooperToken() == looper)
                stopped.push_back(member);
        }
    }
    for (TimerEntry* entry : stopped) {
        entry->remaining = 0;
        Drop(entry);
    }
}

void TimerService::StopAll()
{
    std::lock_guard lock(mutex);
    for (auto& schedule : schedules) {
        for (TimerEntry* member : schedule->members) {
            member->schedule = nullptr;
            member->remaining = 0;
        }
    }
    schedules.clear();
}

} // namespace

void ServeTimers(uint64 looper_token)
{
    Service().Serve(looper_token);
}

void NextTimers(uint64 looper_token, int64* monotonic, int64* wall)
{
    Service().Next(looper_token, monotonic, wall);
}

void RealignTimers()
{
    Service().Realign();
}

void StopTimersFor(uint64 looper_token)
{
    Service().StopFor(looper_token);
}

void StopTimers()
{
    Service().StopAll();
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
    if (!target.IsValid()) {
        status = N_BAD_HANDLER;
        return;
    }
    try {
        entry = new TimerEntry { target, message, count, 0, nullptr };
    } catch (const std::bad_alloc&) {
        status = N_NO_MEMORY;
        return;
    }
    // Its looper may end between the look above and this one.
    status = Service().Add(entry, interval, alignment) ? N_OK : N_BAD_HANDLER;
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
