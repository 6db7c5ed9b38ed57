// A module that changes its own size: each click makes it wider, up to three steps, and the
// fourth brings it back. It asks for frame-change notices, so the bar lays itself out again
// whenever it changes.
#include <nelk/nelk.h>

namespace {

class StretchView : public NView {
public:
    StretchView()
        : NView(NRect(0, 0, 20, 15), "stretch", N_FOLLOW_LEFT | N_FOLLOW_TOP,
            N_WILL_DRAW | N_FRAME_EVENTS)
    {
    }

    void MouseDown(NPoint) override
    {
        step = (step + 1) % 4;
        ResizeTo(20 + 12 * step, 15);
    }

    void Draw(NRect) override
    {
        NRect bounds = Bounds();
        SetHighColor(60, 60, 60);
        StrokeRect(bounds);
        // One notch for each step of growth.
        SetHighColor(30, 110, 200);
        for (int i = 0; i <= step; i++) {
            float left = 3 + 12 * i;
            FillRect(NRect(left, 4, left + 7, bounds.bottom - 4));
        }
    }

private:
    int step = 0;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new StretchView();
}
