// The kit's one "now", in microseconds: the monotonic clock for intervals and sleeps, the wall
// clock (since 1970, UTC) for alignment and for what a clock shows. nelk/timer.h gives both to
// programs. A test may hold them (nelk/testing/clock.h): then they stand still until the test
// advances them, and loopers sleep without a bound on time, since only the test moves it.
#pragma once

#include <nelk/app.h>

namespace nelk::detail {

int64 MonotonicNow();
int64 WallNow();
// Whether a test holds the clocks.
bool ClockHeld();

} // namespace nelk::detail
