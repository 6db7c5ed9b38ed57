/*
 * Writes the kit's diagnostic lines to standard error when NELK_DEBUG asks for them. A plain
 * report goes from its variadic entry point straight to WriteLine, while both exception reports
 * pass through ReportCurrentException, which has something to name only while an exception is
 * being handled. Exceptions from hooks are counted whether or not reports are on.
 */
#include "support/Debug.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nelk/debug.h>
#include <unistd.h>

namespace {

constexpr size_t longest_line = 1000;

std::atomic<int64> exceptions_caught { 0 };

// Formats the line into buffer, "nelk: " first and a newline last, and writes it at once.
void WriteLine(const char* format, va_list arguments, const char* tail)
{
    char line[longest_line + 2];
    int length = std::snprintf(line, longest_line, "nelk: ");
    int text = std::vsnprintf(line + length, longest_line - size_t(length), format, arguments);
    // vsnprintf returns the length the whole text would have had, so a cut line is clamped: 1500
    // characters give min(999, 6 + 1500) = 999, where the newline then replaces the terminator.
    if (text > 0)
        length = std::min(int(longest_line) - 1, length + text);
    if (tail) {
        int more = std::snprintf(line + length, longest_line - size_t(length), "%s", tail);
        if (more > 0)
            length = std::min(int(longest_line) - 1, length + more);
    }
    line[length++] = '\n';
    // NOTE: one write, so that lines from several threads never interleave.
    ssize_t written = write(STDERR_FILENO, line, size_t(length));
    (void)written;
}

} // namespace

bool nelk::detail::DebugAsks(const char* word) noexcept
{
    const char* setting = std::getenv("NELK_DEBUG");
    size_t length = std::strlen(word);
    for (const char* start = setting; start && *start;) {
        const char* end = std::strchr(start, ',');
        size_t count = end ? size_t(end - start) : std::strlen(start);
        // The lengths must match too, so that "1" is found in "nocrashguard,1" but not in "10".
        if (count == length && std::strncmp(start, word, length) == 0)
            return true;
        start = end ? end + 1 : nullptr;
    }
    return false;
}

bool debug_enabled()
{
    // Read once, on the first call; a later change to the environment has no effect.
    static const bool enabled = nelk::detail::DebugAsks("1");
    return enabled;
}

void debug_report(const char* format, ...)
{
    if (!debug_enabled())
        return;
    va_list arguments;
    va_start(arguments, format);
    WriteLine(format, arguments, nullptr);
    va_end(arguments);
}

namespace {

// The exception being handled as the tail of its report line, when debug_enabled().
void ReportCurrentException(const char* format, va_list arguments) noexcept
{
    if (!debug_enabled() || !std::current_exception())
        return;
    char tail[longest_line];
    try {
        // Rethrown only to learn its type. With no exception being handled this would end the
        // program, hence the check above.
        throw;
    } catch (const std::exception& exception) {
        std::snprintf(tail, sizeof tail, " threw: %s", exception.what());
    } catch (...) {
        std::snprintf(tail, sizeof tail, " threw an exception that is no std::exception");
    }
    WriteLine(format, arguments, tail);
}

} // namespace

void debug_report_exception(const char* format, ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    ReportCurrentException(format, arguments);
    va_end(arguments);
}

int64 debug_exceptions_caught()
{
    return exceptions_caught.load(std::memory_order_relaxed);
}

void nelk::detail::ReportHookException(const char* format, ...) noexcept
{
    // Relaxed order is enough, as the count guards no other data.
    exceptions_caught.fetch_add(1, std::memory_order_relaxed);
    va_list arguments;
    va_start(arguments, format);
    ReportCurrentException(format, arguments);
    va_end(arguments);
}
