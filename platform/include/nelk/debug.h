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

// Whether NELK_DEBUG held 1 when the kit first looked.
NELK_API bool debug_enabled();

// Writes "nelk: ", the formatted text and a newline to standard error in one write, when
// debug_enabled(). A line longer than 1000 bytes is cut there.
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
