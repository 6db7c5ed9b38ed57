// A module with a timer of its own: every 20 ms a tick lights one more of its 20 columns, from
// the left, so that a picture tells how many ticks have come.
#include <nelk/nelk.h>

#include <memory>

namespace {

constexpr uint32 tick = 'tick';

class TickerView : public NView {
public:
    TickerView()
        : NView(NRect(0, 0, 19, 9), "ticker", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }

    void AttachedToWindow() override
    {
        timer = std::make_unique<NTimer>(NMessenger(this), NMessage(tick), 20000, 20);
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != tick) {
            NView::MessageReceived(message);
            return;
        }
        ticks++;
        Invalidate();
    }

    void Draw(NRect) override
    {
        SetHighColor(0, 0, 0);
        FillRect(Bounds());
        SetHighColor(255, 255, 255);
        if (ticks > 0)
            FillRect(NRect(0, 0, float(ticks - 1), Bounds().bottom));
    }

private:
    int ticks = 0;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new TickerView();
}
