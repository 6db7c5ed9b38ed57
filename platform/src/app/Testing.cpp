// The core's part of the test driver (nelk/testing/offscreen.h): waiting for the loopers.
#include "app/Roster.h"

#include <nelk/testing/offscreen.h>

namespace nelk::testing {

bool WaitUntilIdle(int32 timeout_ms)
{
    return detail::Roster::Get().WaitUntilIdle(timeout_ms);
}

} // namespace nelk::testing
