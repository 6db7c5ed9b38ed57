// A module that changes its own size: 20 x 10 at first, 10 wider and 6 taller on each click
// or 'grow' message. It asks for frame-change notices, so the bar follows.
#include "Fixture.h"

namespace {

class GrowingView : public NView {
public:
    explicit GrowingView(const char* path)
        : NView(
            NRect(0, 0, 20, 10), path, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW | N_FRAME_EVENTS)
    {
    }

    void MouseDown(NPoint) override { ResizeBy(10, 6); }

    void MessageReceived(NMessage* message) override
    {
        if (message->what == 'grow')
            ResizeBy(10, 6);
        else
            NView::MessageReceived(message);
    }
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    char path[4096];
    if (!fixture::PathOf(entry, path, sizeof(path)))
        return nullptr;
    return new GrowingView(path);
}
