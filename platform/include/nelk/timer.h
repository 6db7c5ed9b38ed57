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
// the minute. When the wall clock is set, aligned timers align again.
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
    // interval in microseconds, at least 1000; count: how many posts, or -1 for no end.
    NTimer(const NMessenger& target, const NMessage& message, bigtime_t interval, int32 count = -1,
        timer_alignment alignment = N_TIMER_UNALIGNED);
    ~NTimer();
    NTimer(const NTimer&) = delete;
    NTimer& operator=(const NTimer&) = delete;

    // N_OK once running; N_BAD_VALUE for an interval under a millisecond or a count of 0;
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
