// A module that gives a view which already has a parent: a child of a view of its own, which
// deletes it when the image is unloaded.
#include "Fixture.h"

namespace {

NView parent(NRect(0, 0, 40, 20), "parent", N_FOLLOW_LEFT, 0);

} // namespace

extern "C" NView* create_module(NEntry*)
{
    auto* child = new NView(NRect(0, 0, 20, 10), "child", N_FOLLOW_LEFT | N_FOLLOW_TOP, 0);
    parent.AddChild(child);
    return child;
}
