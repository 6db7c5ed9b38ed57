// A module whose hooks throw: AttachedToWindow (after posting a message to the view),
// MessageReceived for that message, and Draw, each with its own what().
#include <nelk/nelk.h>

#include <stdexcept>

namespace {

constexpr uint32 boom = 'boom';

class ThrowingView : public NView {
public:
    ThrowingView()
        : NView(NRect(0, 0, 20, 15), "thrower", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }

    void AttachedToWindow() override
    {
        Window()->PostMessage(boom, this);
        throw std::runtime_error("attaching failed");
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what == boom)
            throw std::runtime_error("the message failed");
        NView::MessageReceived(message);
    }

    void Draw(NRect) override { throw std::runtime_error("drawing failed"); }
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new ThrowingView();
}
