// The program's short name, for the kit's one-line messages and the names it gives the
// display ("nelk" when it has none). Inline, so that each of the kit's shared objects has it.
#pragma once

#include <cerrno>

namespace nelk::detail {

inline const char* ProgramName()
{
    const char* name = program_invocation_short_name;
    return name && *name ? name : "nelk";
}

} // namespace nelk::detail
