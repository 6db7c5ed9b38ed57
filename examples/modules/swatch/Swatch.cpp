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
        // Inside the box, columns 1 to 29: bars 10, 10 and 9 wide.
        for (int i = 0; i < 3; i++) {
            SetHighColor(bars[i]);
            float left = 1 + 10 * i;
            float right = i == 2 ? bounds.right - 1 : left + 9;
            FillRect(NRect(left, 1, right, bounds.bottom - 1));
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
