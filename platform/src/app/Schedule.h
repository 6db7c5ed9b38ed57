// The arithmetic of timer schedules: pure functions of times in microseconds, tested on their
// own (tests/kit/ScheduleTests.cpp). Timer.cpp keeps the state and the lock; these say when.
//
// A schedule is a phase (some beat of it) and an interval: its beats are phase + n * interval
// for every whole n. Monotonic schedules run on the monotonic clock; aligned ones on the wall
// clock, with their phase on a whole second or minute. Every sum saturates at the ends of
// int64, so no value a program can give makes a time wrap around; a time past the end of
// int64 is never reached. An aligned timer is never due before its beat: the minute a clock
// shows must have begun. An unaligned one is served up to early_slack before its beat along
// with one that is due, which saves a wake-up.
#pragma once

#include "support/Export.h"

#include <nelk/timer.h>

namespace nelk::detail {

struct Beats {
    int64 phase = 0;
    bigtime_t interval = 0;
    timer_alignment alignment = N_TIMER_UNALIGNED;

    bool Aligned() const { return alignment != N_TIMER_UNALIGNED; }
};

inline constexpr int64 early_slack = 1000;

// a + b, held within int64.
NELK_INTERNAL_API int64 SaturatingAdd(int64 a, int64 b);
// The first whole second or minute of the wall clock after now (never now itself).
NELK_INTERNAL_API int64 NextBoundary(timer_alignment alignment, int64 now);
// The first beat of the schedule after from.
NELK_INTERNAL_API int64 BeatAfter(const Beats& beats, int64 from);
// Where a schedule made at now begins: its first beat, at the next whole second or minute when
// aligned, one interval on otherwise.
NELK_INTERNAL_API Beats StartAt(bigtime_t interval, timer_alignment alignment, int64 now);
// The first beat of a timer made at now that joins the schedule: an aligned one at its first
// beat from the next whole second or minute on; another at its first beat at least half an
// interval away, which would come too soon for a new timer.
NELK_INTERNAL_API int64 FirstBeat(const Beats& beats, int64 now);
// Whether a beat due at due is served at now.
NELK_INTERNAL_API bool IsDue(const Beats& beats, int64 due, int64 now);
// The beat after one served at now: the beats the looper missed while it was busy, or the
// machine slept, are skipped.
NELK_INTERNAL_API int64 NextBeat(const Beats& beats, int64 due, int64 now);

} // namespace nelk::detail
