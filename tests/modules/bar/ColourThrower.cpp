// A module whose view throws when its view colour is set, as the bar's frame does once, through
// the view's own override; a 31 x 15 view otherwise.
#include <nelk/nelk.h>

#include <stdexcept>

namespace {

class ColourThrower : public NView {
public:
    ColourThrower()
        : NView(NRect(0, 0, 31, 15), "colour thrower", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }

    void SetViewColor(rgb_color) override { throw std::runtime_error("no colour for this view"); }
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new ColourThrower();
}
