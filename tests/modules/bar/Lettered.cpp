// A module of the size of sized_31x15 that shows two letters in the default font, black on
// white: a bar's picture with text in it, whose edges show how the text was rasterised.
#include <nelk/nelk.h>

extern "C" NView* create_module(NEntry*)
{
    class Lettered : public NView {
    public:
        Lettered()
            : NView(NRect(0, 0, 31, 15), "lettered", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
        {
            SetViewColor(rgb_color { 255, 255, 255, 255 });
        }
        void Draw(NRect) override
        {
            SetHighColor(0, 0, 0);
            DrawString("Ag", NPoint(3, 11));
        }
    };
    return new Lettered;
}
