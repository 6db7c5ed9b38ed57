// Diagnostics for module authors, off unless asked for.
//
// With NELK_DEBUG=1 in the environment (or 1 among its comma-separated words, as in
// NELK_DEBUG=1,nocrashguard), the kit writes one line to standard error for each add-on it
// fails to load (and why), each symbol an add-on lacks, each exception it catches from a hook
// (which it also counts), and each view a program reports as declined. The setting is read
// once, the first time anything here is used. Without it nothing is written, and a report
// costs a test of one flag. Every function is safe to call from any thread; lines never interleave.
#pragma once

#include <nelk/status.h>

#include <type_traits>

// Whether NELK_DEBUG held 1 when the kit first looked.
NELK_API bool debug_enabled();

// Writes the program's short name, ": ", the formatted text and a newline to standard error
// in one write, when debug_enabled(). A text longer than 1000 bytes is cut there.
NELK_API void debug_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For a catch block: reports the exception being handled as "<formatted text> threw: <what()>",
// or as an exception of an unknown type when it is no std::exception. Outside a catch block
// it reports nothing. Never throws.
NELK_API void debug_report_exception(const char* format, ...) noexcept
    __attribute__((format(printf, 1, 2)));

// How many exceptions the kit has caught from the program's and its modules' hooks (a view's
// Draw or MouseDown, a looper's MessageReceived or QuitRequested, a destructor the kit ran, and
// the like) since the process started, NELK_DEBUG or not. A tool that shows a module tells
// its author by it that something threw, where NELK_DEBUG=1 would say what.
NELK_API int64 debug_exceptions_caught();

// For a catch block around a hook that a program runs itself (a module's create_module, say):
// counts the exception being handled (debug_exceptions_caught) and reports it as
// debug_report_exception does. Never throws.
NELK_API void debug_report_hook_exception(const char* format, ...) noexcept
    __attribute__((format(printf, 1, 2)));

namespace nelk {

namespace hook_words {

// A word of a hook's report: a function of no arguments gives it, called only when there is
// something to report; anything else is the word itself.
template <typename Word> decltype(auto) Made(const Word& word)
{
    if constexpr (std::is_invocable_v<const Word&>)
        return word();
    else
        return word;
}

// What printf is given for a word: the text of one that holds it in .text, else the word.
template <typename Word> auto Passed(const Word& word)
{
    if constexpr (requires { word.text; })
        return static_cast<const char*>(word.text);
    else
        return word;
}

// NOTE: the format is CallHook's caller's, passed on; it cannot be checked here, and a build
// with -Wformat=2 is not to be told so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Made> void Report(const char* format, const Made&... made) noexcept
{
    if constexpr (sizeof...(Made) == 0)
        debug_report_hook_exception("%s", format);
    else
        debug_report_hook_exception(format, Passed(made)...);
}
#pragma GCC diagnostic pop

} // namespace hook_words

// Runs hook, code of a module or of the program, as the kit runs every hook: an exception it
// throws ends the hook only, and is counted and reported as "<what> threw: ...", where what
// is format with its words. A word may be a function of no arguments, called only then, so
// that a hook that returns costs no formatting. Whether the hook ended without an exception.
template <typename Hook, typename... Words>
bool CallHook(Hook&& hook, const char* format, const Words&... words) noexcept
{
    try {
        hook();
        return true;
    } catch (...) {
        hook_words::Report(format, hook_words::Made(words)...);
        return false;
    }
}

} // namespace nelk
