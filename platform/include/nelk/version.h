// The version of the kit's binary interface (ABI).
//
// N_ABI_VERSION is the number in libnelk's soname, libnelk.so.1. It changes whenever a program
// or an add-on built against these headers could no longer run with the library. Every add-on
// built with the kit's recipes carries the number it was built against (nelk/module.h); the
// kit's loader refuses one that carries another.
#pragma once

#include <nelk/status.h>

inline constexpr uint32 N_ABI_VERSION = 1;

// The ABI version of the libnelk this process runs with.
extern "C" NELK_API uint32 nelk_abi_version();
