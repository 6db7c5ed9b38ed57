// The kit's own side of its diagnostics (nelk/debug.h).
#pragma once

namespace nelk::detail {

// Whether NELK_DEBUG, a comma-separated list of words, holds word: "1" for the reports of
// nelk/debug.h, "nocrashguard" to keep the crash guard out (crash/CrashGuard.h).
bool DebugAsks(const char* word) noexcept;

// For the kit's catch blocks around a hook: counts the exception (debug_exceptions_caught)
// and reports it as debug_report_exception does.
void ReportHookException(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

} // namespace nelk::detail
