// Memory in use against the whole, as a filled bar, read from /proc/meminfo every two
// seconds on a timer aligned to the wall clock's seconds. Without a reading the bar is empty
// and drawn in the "no reading" colour.
#include "memory/MemoryReading.h"
#include "support/Reading.h"

#include <nelk/nelk.h>

#include <memory>

namespace {

constexpr uint32 tick = 'tick';

class MemoryView : public NView {
public:
    MemoryView()
        : NView(NRect(0, 0, 40, 15), "memory", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
        Read();
    }

    void AttachedToWindow() override
    {
        timer = std::make_unique<NTimer>(
            NMessenger(this), NMessage(tick), 2000000, -1, N_TIMER_ALIGN_SECOND);
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != tick) {
            NView::MessageReceived(message);
            return;
        }
        Read();
        Invalidate();
    }

    void Draw(NRect) override
    {
        NRect bounds = Bounds();
        SetHighColor(40, 44, 52);
        FillRect(bounds);
        NRect inside = bounds.InsetByCopy(1, 1);
        if (!use) {
            SetHighColor(90, 90, 90);
            StrokeRect(inside);
            return;
        }
        inside.right = inside.left + use->UsedShare() * inside.Width();
        SetHighColor(100, 150, 230);
        FillRect(inside);
    }

private:
    void Read()
    {
        auto text = stock::ReadFile("/proc/meminfo");
        use = text ? stock::ParseMemoryUse(*text) : std::nullopt;
    }

    std::optional<stock::MemoryUse> use;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new MemoryView();
}
