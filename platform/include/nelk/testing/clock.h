// A test clock: the kit's time held still, and moved by the test.
//
// While a TestClock lives, the kit's clocks (monotonic_time and wall_time, nelk/timer.h) stand
// still and every timer runs on them: nothing is due until the test advances the clock, and
// Advance posts for every timer that has come due before it returns, once a timer however far
// it goes (beats a looper missed are skipped, as on the real clock). So a test of a module that
// ticks once a second, or changes at the minute, runs in milliseconds and asserts exact beats:
//
//     nelk::testing::TestClock clock(wall_at_12_34_59);   // microseconds since 1970, UTC
//     ModuleHarness harness;
//     ASSERT_EQ(harness.Load("clock.so"), N_OK);
//     ASSERT_EQ(clock.Advance(1000000), N_OK);            // 12:35:00: the minute's beat
//     ASSERT_EQ(harness.WaitUntilIdle(), N_OK);            // the module has handled it
//
// A module follows the test clock when it reads the time from the kit (wall_time for what it
// shows, monotonic_time for rates), not from the system. SetWall sets the wall clock as a
// user setting the system's clock does, forwards or back: aligned timers align again to the
// next whole second or minute. The clocks are the process's: make one TestClock at a time,
// from the test's thread, before the timers it is to drive or after; when it goes, the kit
// runs on the real clocks again, its timers as far from their next beat as they were.
// Built into libnelk.so itself, beside the offscreen driver; it uses no test framework.
#pragma once

#include <nelk/app.h>

namespace nelk::testing {

// The functions behind TestClock. Hold: N_NOT_ALLOWED when the clocks are held already; wall
// below 0 keeps the real wall clock's time. The others: N_NO_INIT when the clocks are not
// held; Advance: N_BAD_VALUE for a step below 0.
NELK_API status_t HoldClock(bigtime_t wall = -1);
NELK_API status_t AdvanceClock(bigtime_t microseconds);
NELK_API status_t SetWallClock(bigtime_t wall);
NELK_API status_t ReleaseClock();

class TestClock {
public:
    // Holds the clocks at the real monotonic time and the real wall time, or at wall
    // (microseconds since 1970, UTC).
    TestClock() { status = HoldClock(); }
    explicit TestClock(bigtime_t wall) { status = HoldClock(wall < 0 ? 0 : wall); }
    ~TestClock()
    {
        if (status == N_OK)
            ReleaseClock();
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // N_OK, or N_NOT_ALLOWED when another TestClock holds the clocks.
    status_t InitCheck() const { return status; }
    // Moves both clocks on and posts what has come due.
    status_t Advance(bigtime_t microseconds)
    {
        return status == N_OK ? AdvanceClock(microseconds) : status;
    }
    // Sets the wall clock, forwards or back; the monotonic clock does not move.
    status_t SetWall(bigtime_t wall) { return status == N_OK ? SetWallClock(wall) : status; }

private:
    status_t status = N_NO_INIT;
};

} // namespace nelk::testing
