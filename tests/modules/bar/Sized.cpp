// A module whose view has the size its file name gives, named after its file.
#include "Fixture.h"

extern "C" NView* create_module(NEntry* entry)
{
    char path[4096];
    float width = 0;
    float height = 0;
    if (!fixture::PathOf(entry, path, sizeof(path))
        || !fixture::SizeFromName(path, &width, &height))
        return nullptr;
    return new NView(NRect(0, 0, width, height), path, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW);
}
