// A module that would show a 20 x 15 view named after its file, were it not stamped with an
// ABI version other than the kit's.
#include "Fixture.h"

extern "C" __attribute__((visibility("default"))) const uint32 nelk_module_abi = N_ABI_VERSION + 1;

extern "C" NView* create_module(NEntry* entry)
{
    char path[4096];
    if (!fixture::PathOf(entry, path, sizeof path))
        return nullptr;
    return new NView(NRect(0, 0, 20, 15), path, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW);
}
