// What a looper asks of the timers (Timer.cpp). Timers are served by the loopers they post
// to: before a looper sleeps it serves its timers that are due and learns when the next one
// is, on the monotonic clock and on the wall clock.
#pragma once

#include "support/Export.h"

#include <nelk/app.h>

namespace nelk::detail {

// Posts what is due to the looper with this token.
void ServeTimers(uint64 looper_token);
// The looper's next beats, in microseconds: on the monotonic clock and on the wall clock (0
// for none).
void NextTimers(uint64 looper_token, int64* monotonic, int64* wall);
// The wall clock was set: timers aligned to it align again.
void RealignTimers();
// A looper has ended: timers that post to it stop.
void StopTimersFor(uint64 looper_token);
// Stops every timer; the application's Run calls it last.
void StopTimers();
// How often a looper has woken to serve timers; for tests.
NELK_INTERNAL_API int64 TimerWakeUps();

} // namespace nelk::detail
