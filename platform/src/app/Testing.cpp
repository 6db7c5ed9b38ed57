// The core's part of the test driver (nelk/testing/offscreen.h): waiting for the loopers, and
// for a set-up of the fonts under way, whose end posts to the windows.
#include "app/Roster.h"
#include "text/EngineLoader.h"

#include <nelk/testing/offscreen.h>

#include <algorithm>
#include <chrono>

namespace nelk::testing {

bool WaitUntilIdle(int32 timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto left_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return int32(std::max<int64>(left.count(), 0));
    };
    do {
        if (detail::TextSetUpUnderWay()
            && detail::WaitForEngine(bigtime_t(left_ms()) * 1000) == N_TIMED_OUT)
            return false;
        if (!detail::Roster::Get().WaitUntilIdle(left_ms()))
            return false;
    } while (detail::TextSetUpUnderWay());
    return true;
}

} // namespace nelk::testing
