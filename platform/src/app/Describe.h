// Words for reports (nelk/debug.h), made without allocating, so that a catch block that
// reports cannot throw.
#pragma once

#include <nelk/app.h>

#include <cctype>
#include <cstdio>

namespace nelk::detail {

// A message code: its four characters where they print, else its number.
struct CodeText {
    explicit CodeText(uint32 code)
    {
        char characters[4] = { char(code >> 24), char(code >> 16), char(code >> 8), char(code) };
        bool printable = true;
        for (char c : characters)
            printable = printable && std::isprint(static_cast<unsigned char>(c));
        if (printable)
            std::snprintf(text, sizeof text, "%.4s", characters);
        else
            std::snprintf(text, sizeof text, "0x%08x", unsigned(code));
    }
    char text[16];
};

// A handler of a kind ("looper", "view"): its name in quotes, or that it has none.
struct Described {
    Described(const char* kind, const NHandler* handler)
    {
        const char* name = handler->Name();
        if (*name)
            std::snprintf(text, sizeof text, "the %s \"%s\"", kind, name);
        else
            std::snprintf(text, sizeof text, "a %s without a name", kind);
    }
    char text[160];
};

} // namespace nelk::detail
