#include "app/Clock.h"

#include "app/LooperState.h"
#include "app/Roster.h"
#include "app/Schedule.h"
#include "app/TimerService.h"

#include <nelk/testing/clock.h>
#include <nelk/timer.h>

#include <atomic>
#include <ctime>
#include <mutex>

namespace nelk::detail {

namespace {

int64 Read(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return int64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The clocks a test holds. held is set last and cleared first, so a reader that sees it set
// reads the held times; they change only under mutex, and are atomics for the readers.
struct HeldClock {
    std::mutex mutex;
    std::atomic<bool> held { false };
    std::atomic<int64> monotonic { 0 };
    std::atomic<int64> wall { 0 };
};

HeldClock& Clock()
{
    static HeldClock* clock = new HeldClock;
    return *clock;
}

// Every looper looks at its timers and its sleep again.
void WakeEveryLooper()
{
    Roster::Get().ForEach(0, [](NLooper*, LooperState* state) { Wake(&state->queue); });
}

} // namespace

int64 MonotonicNow()
{
    HeldClock& clock = Clock();
    return clock.held.load(std::memory_order_acquire) ? clock.monotonic.load()
                                                      : Read(CLOCK_MONOTONIC);
}

int64 WallNow()
{
    HeldClock& clock = Clock();
    return clock.held.load(std::memory_order_acquire) ? clock.wall.load() : Read(CLOCK_REALTIME);
}

bool ClockHeld()
{
    return Clock().held.load(std::memory_order_acquire);
}

} // namespace nelk::detail

using namespace nelk::detail;

bigtime_t monotonic_time()
{
    return MonotonicNow();
}

bigtime_t wall_time()
{
    return WallNow();
}

namespace nelk::testing {

status_t HoldClock(bigtime_t wall)
{
    HeldClock& clock = Clock();
    {
        std::lock_guard lock(clock.mutex);
        if (clock.held.load())
            return N_NOT_ALLOWED;
        clock.monotonic = Read(CLOCK_MONOTONIC);
        clock.wall = wall < 0 ? Read(CLOCK_REALTIME) : wall;
        clock.held.store(true, std::memory_order_release);
    }
    // Aligned timers align to the held wall clock; every looper sleeps on it from now on.
    RealignTimers();
    WakeEveryLooper();
    return N_OK;
}

status_t AdvanceClock(bigtime_t microseconds)
{
    HeldClock& clock = Clock();
    {
        std::lock_guard lock(clock.mutex);
        if (!clock.held.load())
            return N_NO_INIT;
        if (microseconds < 0)
            return N_BAD_VALUE;
        clock.monotonic = SaturatingAdd(clock.monotonic, microseconds);
        clock.wall = SaturatingAdd(clock.wall, microseconds);
    }
    // NOTE: posted here, on the test's thread, so that what is due is queued when this
    // returns and a wait for idle loopers waits for it.
    ServeEveryTimer();
    return N_OK;
}

status_t SetWallClock(bigtime_t wall)
{
    HeldClock& clock = Clock();
    {
        std::lock_guard lock(clock.mutex);
        if (!clock.held.load())
            return N_NO_INIT;
        clock.wall = wall;
    }
    // As when the system's clock is set: aligned timers align again.
    RealignTimers();
    ServeEveryTimer();
    return N_OK;
}

status_t ReleaseClock()
{
    HeldClock& clock = Clock();
    int64 ahead = 0;
    {
        std::lock_guard lock(clock.mutex);
        if (!clock.held.load())
            return N_NO_INIT;
        clock.held.store(false, std::memory_order_release);
        ahead = Read(CLOCK_MONOTONIC) - clock.monotonic;
    }
    // Monotonic schedules keep their distance to now; aligned ones align to the real clock.
    ShiftTimers(ahead);
    RealignTimers();
    WakeEveryLooper();
    return N_OK;
}

} // namespace nelk::testing
