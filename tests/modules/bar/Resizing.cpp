// A module that starts at 20 x 10 and, once it has drawn in the bar, resizes itself to the size
// its file name ends with ("a_resizing_nanx15.so" becomes NaN x 15), with frame-change notices
// on. Its log says "resized" after the resize, then "view deleted" and "unloaded".
#include "Fixture.h"

namespace {

fixture::LifeLog life;

class ResizingView : public NView {
public:
    ResizingView(float width, float height)
        : NView(NRect(0, 0, 20, 10), "resizing", N_FOLLOW_LEFT | N_FOLLOW_TOP,
            N_WILL_DRAW | N_FRAME_EVENTS)
        , width(width)
        , height(height)
    {
    }
    ~ResizingView() override { life.Write("view deleted"); }

    void Draw(NRect) override
    {
        if (!asked && Window()) {
            asked = true;
            Window()->PostMessage('size', this);
        }
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != 'size') {
            NView::MessageReceived(message);
            return;
        }
        ResizeTo(width, height);
        life.Write("resized");
    }

private:
    float width;
    float height;
    bool asked = false;
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    float width = 0;
    float height = 0;
    if (!life.Start(entry, "create") || !fixture::SizeFromName(life.module, &width, &height))
        return nullptr;
    return new ResizingView(width, height);
}
