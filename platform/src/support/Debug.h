// The kit's own side of its diagnostics (nelk/debug.h).
#pragma once

namespace nelk::detail {

// Whether NELK_DEBUG, a comma-separated list of words, holds word: "1" for the reports of
// nelk/debug.h, "nocrashguard" to keep the crash guard out (crash/CrashGuard.h).
bool DebugAsks(const char* word) noexcept;

} // namespace nelk::detail
