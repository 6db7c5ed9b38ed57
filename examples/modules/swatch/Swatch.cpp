// A module of a fixed size: three colour bars in a dark box, 30 x 15.
#include <nelk/nelk.h>

namespace {

class SwatchView : public NView {
public:
    SwatchView()
        : NView(NRect(0, 0, 30, 15), "swatch", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }

    void Draw(NRect) override
    {
        NRect bounds = Bounds();
        const rgb_color bars[]
            = { { 200, 40, 40, 255 }, { 40, 160, 60, 255 }, { 40, 80, 200, 255 } };
        float width = (bounds.Width() - 2) / 3;
        for (int i = 0; i < 3; i++) {
            SetHighColor(bars[i]);
            float left = 1 + i * width;
            FillRect(NRect(left, 1, left + width - 1, bounds.bottom - 1));
        }
        SetHighColor(40, 40, 40);
        StrokeRect(bounds);
    }
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new SwatchView();
}
