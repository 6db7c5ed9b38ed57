// The kit's lines on standard error. Each is "<program>: <text>" and goes out in one write, so
// that lines from several threads never interleave. The prefix is the program's short name
// (support/ProgramName.h), not the kit's: a bar's lines land in the user's journal beside
// every other program's, under the name of the program the user started, and the kit is a
// library that most of its users never chose by name. Inline, so that each of the kit's shared
// objects has it.
#pragma once

#include "support/ProgramName.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/uio.h>
#include <unistd.h>

namespace nelk::detail {

// The longest text of a formatted line; a longer one is cut.
inline constexpr size_t longest_said_text = 1000;

// The line of the pieces one after the other (a null piece is passed over). It formats
// nothing and allocates nothing, so that a signal handler may say it.
inline void SayPieces(std::initializer_list<const char*> pieces) noexcept
{
    constexpr size_t most_pieces = 16;
    iovec parts[most_pieces + 3];
    int count = 0;
    auto add = [&](const char* text) {
        parts[count++] = { const_cast<char*>(text), std::strlen(text) };
    };
    add(ProgramName());
    add(": ");
    for (const char* piece : pieces) {
        if (piece && count < int(most_pieces) + 2)
            add(piece);
    }
    add("\n");
    ssize_t written = writev(STDERR_FILENO, parts, count);
    (void)written;
}

// The line of the formatted text and then tail (when not null).
inline void SayFormatted(const char* format, va_list arguments, const char* tail) noexcept
{
    char text[longest_said_text + 1];
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0)
        text[0] = '\0';
    SayPieces({ text, tail });
}

inline void Say(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
inline void Say(const char* format, ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    SayFormatted(format, arguments, nullptr);
    va_end(arguments);
}

} // namespace nelk::detail
