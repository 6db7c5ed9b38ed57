// What a looper asks of the timers (Timer.cpp). Timers are served by the loopers they post
// to: before a looper sleeps it serves its timers that are due and learns when the next one
// is, on the monotonic clock and on the wall clock.
#pragma once

#include "support/Export.h"

#include <nelk/app.h>

namespace nelk::detail {

// Posts what is due to the looper with this token. A looper calls these only while timers
// post to it (LooperState::timers).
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
// The test clock moved: posts what is due for every looper, from the calling thread.
void ServeEveryTimer();
// The test clock let go of the clocks, the monotonic one by ahead microseconds: monotonic
// beats move as far.
void ShiftTimers(int64 ahead);
// How often a looper has woken to serve timers; for tests.
NELK_INTERNAL_API int64 TimerWakeUps();

} // namespace nelk::detail
