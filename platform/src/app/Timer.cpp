// Timers, served by the loopers they post to.
//
// Timers of the same interval and alignment form one schedule: they beat together. Each timer
// knows the looper its messenger names, and that looper serves it: before the looper sleeps it
// posts what is due to itself and learns its next beat, which bounds its sleep (on the
// monotonic clock through poll's timeout, and for timers aligned to the wall clock through a
// timerfd set on the wall clock itself). So a beat wakes only the looper it posts to, once for
// all its timers of that beat, and no timer means no wake-up at all. There is no timer thread.
// When a beat comes is Schedule.h's arithmetic; what time it is, Clock.h's.
//
// The service owns every timer's entry; an NTimer holds a link to it, which its destructor
// hands back. Posting happens under the service's lock, so a timer whose destructor has taken
// that lock is never posted for again.
#include "app/Clock.h"
#include "app/LooperState.h"
#include "app/Queue.h"
#include "app/Roster.h"
#include "app/Schedule.h"
#include "app/TimerService.h"

#include <nelk/timer.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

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
    Beats beats;
    std::vector<TimerEntry*> members;
};

namespace {

int64 Now(const Beats& beats)
{
    return beats.Aligned() ? WallNow() : MonotonicNow();
}

// Counts the timers that post to a looper, so that one without timers asks nothing.
void CountTimer(uint64 looper, int32 change)
{
    Roster::Get().With(looper, [&](NLooper*, LooperState* state) { state->timers += change; });
}

class TimerService {
public:
    // The entry of a new timer; null, and nothing added, when its looper has gone.
    TimerEntry* Add(const NMessenger& target, const NMessage& message, int32 count,
        bigtime_t interval, timer_alignment alignment);
    // Stops and deletes it.
    void Remove(TimerEntry* entry);
    int32 Remaining(const TimerEntry* entry);
    // Posts what is due to one looper, or to every looper (0).
    void Serve(uint64 looper);
    void Next(uint64 looper, int64* monotonic, int64* wall);
    void Realign();
    void Shift(int64 ahead);
    void StopFor(uint64 looper);
    void StopAll();
    int64 WakeUps() const { return wake_ups.load(); }

private:
    void Drop(TimerEntry* entry);

    std::mutex mutex;
    std::vector<std::unique_ptr<Schedule>> schedules;
    std::vector<std::unique_ptr<TimerEntry>> entries;
    std::atomic<int64> wake_ups { 0 };
};

TimerService& Service()
{
    // Never destroyed: timers may be deleted by static destructors.
    static TimerService* service = new TimerService;
    return *service;
}

TimerEntry* TimerService::Add(const NMessenger& target, const NMessage& message, int32 count,
    bigtime_t interval, timer_alignment alignment)
{
    auto entry = std::make_unique<TimerEntry>(TimerEntry { target, message, count, 0, nullptr });
    std::lock_guard lock(mutex);
    // NOTE: a looper leaves the roster before it stops its timers under this lock, so one
    // that is alive now stops this entry too when it ends. The looper may sleep until a
    // later beat, or without timers at all: it looks again.
    if (!Roster::Get().With(target.LooperToken(), [](NLooper*, LooperState* state) {
            state->timers++;
            Wake(&state->queue);
        }))
        return nullptr;
    Schedule* schedule = nullptr;
    for (auto& candidate : schedules) {
        if (candidate->beats.interval == interval && candidate->beats.alignment == alignment)
            schedule = candidate.get();
    }
    int64 now = Now(Beats { 0, interval, alignment });
    if (!schedule) {
        schedules.push_back(std::make_unique<Schedule>());
        schedule = schedules.back().get();
        schedule->beats = StartAt(interval, alignment, now);
        entry->due = schedule->beats.phase;
    } else {
        entry->due = FirstBeat(schedule->beats, now);
    }
    entry->schedule = schedule;
    schedule->members.push_back(entry.get());
    entries.push_back(std::move(entry));
    return entries.back().get();
}

void TimerService::Drop(TimerEntry* entry)
{
    Schedule* schedule = entry->schedule;
    if (!schedule)
        return;
    entry->schedule = nullptr;
    entry->remaining = 0;
    CountTimer(entry->target.LooperToken(), -1);
    std::erase(schedule->members, entry);
    if (schedule->members.empty())
        std::erase_if(schedules, [&](const auto& each) { return each.get() == schedule; });
}

void TimerService::Remove(TimerEntry* entry)
{
    std::lock_guard lock(mutex);
    Drop(entry);
    std::erase_if(entries, [&](const auto& each) { return each.get() == entry; });
}

int32 TimerService::Remaining(const TimerEntry* entry)
{
    std::lock_guard lock(mutex);
    return entry->remaining;
}

void TimerService::Serve(uint64 looper)
{
    std::lock_guard lock(mutex);
    int64 monotonic_now = MonotonicNow();
    int64 wall_now = WallNow();
    std::vector<TimerEntry*> finished;
    std::vector<uint64> served;
    for (auto& schedule : schedules) {
        const Beats& beats = schedule->beats;
        int64 now = beats.Aligned() ? wall_now : monotonic_now;
        for (TimerEntry* member : schedule->members) {
            uint64 target = member->target.LooperToken();
            if ((looper && target != looper) || !IsDue(beats, member->due, now))
                continue;
            if (std::find(served.begin(), served.end(), target) == served.end())
                served.push_back(target);
            // NOTE: posted as the kit posts, never refused for a full queue: a timer makes at
            // most one message a beat.
            if (PostBeat(target, member->message, member->target.HandlerToken()) != N_OK)
                member->remaining = 0; // its handler has gone
            else if (member->remaining > 0)
                member->remaining--;
            if (member->remaining == 0)
                finished.push_back(member);
            member->due = NextBeat(beats, member->due, now);
        }
    }
    for (TimerEntry* entry : finished)
        Drop(entry);
    wake_ups += int64(served.size());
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
            int64& next = schedule->beats.Aligned() ? *wall : *monotonic;
            if (!next || member->due < next)
                next = member->due;
        }
    }
}

void TimerService::Realign()
{
    std::lock_guard lock(mutex);
    int64 wall_now = WallNow();
    for (auto& schedule : schedules) {
        Beats& beats = schedule->beats;
        if (!beats.Aligned())
            continue;
        beats.phase = NextBoundary(beats.alignment, wall_now);
        for (TimerEntry* member : schedule->members)
            member->due = beats.phase;
    }
}

void TimerService::Shift(int64 ahead)
{
    std::lock_guard lock(mutex);
    for (auto& schedule : schedules) {
        Beats& beats = schedule->beats;
        if (beats.Aligned())
            continue;
        beats.phase = SaturatingAdd(beats.phase, ahead);
        for (TimerEntry* member : schedule->members)
            member->due = SaturatingAdd(member->due, ahead);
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
    for (TimerEntry* entry : stopped)
        Drop(entry);
}

void TimerService::StopAll()
{
    std::lock_guard lock(mutex);
    std::vector<TimerEntry*> stopped;
    for (auto& schedule : schedules)
        stopped.insert(stopped.end(), schedule->members.begin(), schedule->members.end());
    for (TimerEntry* entry : stopped)
        Drop(entry);
}

} // namespace

void ServeTimers(uint64 looper_token)
{
    Service().Serve(looper_token);
}

void ServeEveryTimer()
{
    Service().Serve(0);
}

void NextTimers(uint64 looper_token, int64* monotonic, int64* wall)
{
    Service().Next(looper_token, monotonic, wall);
}

void RealignTimers()
{
    Service().Realign();
}

void ShiftTimers(int64 ahead)
{
    Service().Shift(ahead);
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
    if (interval < 1000 || interval > N_TIMER_MAX_INTERVAL || count == 0 || count < -1
        || alignment < N_TIMER_UNALIGNED || alignment > N_TIMER_ALIGN_MINUTE) {
        status = N_BAD_VALUE;
        return;
    }
    if (!target.IsValid()) {
        status = N_BAD_HANDLER;
        return;
    }
    try {
        // Its looper may end between the look above and this one.
        entry = Service().Add(target, message, count, interval, alignment);
        status = entry ? N_OK : N_BAD_HANDLER;
    } catch (const std::bad_alloc&) {
        status = N_NO_MEMORY;
    }
}

NTimer::~NTimer()
{
    if (entry)
        Service().Remove(entry);
}

int32 NTimer::Remaining() const
{
    return entry ? Service().Remaining(entry) : 0;
}
