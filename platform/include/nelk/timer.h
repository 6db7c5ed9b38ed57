// Timers: messages posted to a handler at a fixed interval.
//
// An NTimer posts a copy of its message to its target, through a messenger, every interval,
// a given number of times or until it is deleted. Deleting it stops it at once, from any
// thread, the target's own included: once the destructor has returned nothing more is posted
// (a message posted just before may still wait in the target's queue). A timer whose target
// has gone stops by itself.
//
// A start can be aligned to the wall clock: the first post comes at the next whole second or
// minute, and each interval after that, so a clock that shows minutes wakes once a minute, at
// the minute. An aligned timer never posts before its second or minute has begun; an
// unaligned one may post up to a millisecond early, along with a beat that is due, which saves
// a wake-up. When the wall clock is set, aligned timers align again.
//
// A timer is served by the looper its messenger names: that looper sleeps until its next beat
// and posts to itself, so a beat wakes only the thread that handles it, and with no timer
// nothing wakes. Timers of the same interval and alignment share one schedule and beat
// together, one wake-up for all of them: a timer that joins a schedule already running first
// posts at its next beat that is at least half an interval away (an aligned one, at the next
// beat from the next whole second or minute on). A looper busy at a beat posts when it is
// done, and beats it missed are skipped, not made up for.
#pragma once

#include <nelk/app.h>

// The longest interval a timer takes: a century (100 years of 365.25 days). A longer one is
// refused with N_BAD_VALUE: no bar outlives it, and every time the schedule adds up stays far
// inside int64.
inline constexpr bigtime_t N_TIMER_MAX_INTERVAL = 3155760000000000;

// The kit's clocks, in microseconds, on which timers run: monotonic_time() from some moment of
// its own (for intervals and rates), wall_time() since 1970 in UTC (for what a clock shows). A
// test may hold both still and move them (nelk/testing/clock.h); a module that reads the time
// from these follows such a test.
NELK_API bigtime_t monotonic_time();
NELK_API bigtime_t wall_time();

enum timer_alignment {
    N_TIMER_UNALIGNED = 0,
    N_TIMER_ALIGN_SECOND = 1,
    N_TIMER_ALIGN_MINUTE = 2,
};

namespace nelk::detail {
struct TimerEntry;
}

class NELK_API NTimer {
public:
    // interval in microseconds, from 1000 to N_TIMER_MAX_INTERVAL; count: how many posts, or
    // -1 for no end.
    NTimer(const NMessenger& target, const NMessage& message, bigtime_t interval, int32 count = -1,
        timer_alignment alignment = N_TIMER_UNALIGNED);
    ~NTimer();
    NTimer(const NTimer&) = delete;
    NTimer& operator=(const NTimer&) = delete;

    // N_OK once running; N_BAD_VALUE for an interval under a millisecond or over
    // N_TIMER_MAX_INTERVAL, a count of 0 or below -1, or an alignment that is none of the three;
    // N_BAD_HANDLER for a messenger whose looper has gone or that names nothing; N_NO_MEMORY.
    status_t InitCheck() const { return status; }
    // Posts still to come: -1 for no end, 0 once it has stopped.
    int32 Remaining() const;
    bigtime_t Interval() const { return interval; }

private:
    status_t status = N_NO_INIT;
    bigtime_t interval;
    nelk::detail::TimerEntry* entry = nullptr;
};
