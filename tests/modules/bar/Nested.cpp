// A module whose view, 30 x 12, holds a child view named "nested" that receives frame-change
// notices of its own.
#include "Fixture.h"

extern "C" NView* create_module(NEntry* entry)
{
    char path[4096];
    if (!fixture::PathOf(entry, path, sizeof(path)))
        return nullptr;
    auto* view = new NView(
        NRect(0, 0, 30, 12), path, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW | N_FRAME_EVENTS);
    view->AddChild(new NView(
        NRect(2, 2, 12, 8), "nested", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW | N_FRAME_EVENTS));
    return view;
}
