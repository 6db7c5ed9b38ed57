// What a module exports: its entry point, and the ABI of the kit it was built against.
//
// The kit's build recipes (nelk_add_module in CMake, the Cflags of nelk.pc) put this header
// ahead of every source of a module, so that a module's author writes only create_module and
// never includes this. Declared here, create_module has C linkage and default visibility, so a
// module built with hidden visibility still exports it. nelk_module_abi is the ABI version of
// the headers the module was built with (nelk/version.h). The kit's loader reads it from the
// file before anything of the module is mapped or run, and refuses an add-on stamped with
// another version; an add-on without the stamp loads as any shared object does. The stamp is
// weak, so that the copy each source of a module holds makes one symbol.
//
// In a C source this header declares nothing.
#pragma once

#ifdef __cplusplus

#include <nelk/version.h>

class NEntry;
class NView;

extern "C" __attribute__((visibility("default"))) NView* create_module(NEntry* entry);

extern "C" __attribute__((weak, visibility("default"))) const uint32 nelk_module_abi
    = N_ABI_VERSION;

#endif
