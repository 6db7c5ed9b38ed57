// Memory in use against the whole, as a filled bar with its percentage over it, read from
// /proc/meminfo every two seconds on a timer aligned to the wall clock's seconds. Any use at
// all fills at least two columns, so a little never looks like none. Without a reading the
// bar is empty, drawn in the "no reading" colour, with a "?". Its tooltip tells what is used,
// available and the whole, and swap.
#include "memory/MemoryReading.h"
#include "support/Figure.h"
#include "support/Format.h"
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
        SetHighColor(stock::graph_ground);
        FillRect(bounds);
        NRect inside = bounds.InsetByCopy(1, 1);
        if (!use) {
            SetHighColor(90, 90, 90);
            StrokeRect(inside);
            stock::DrawFigure(this, "?", bounds);
            return;
        }
        int filled = stock::FilledColumns(use->UsedShare(), int(inside.Width()) + 1);
        if (filled > 0) {
            inside.right = inside.left + float(filled - 1);
            SetHighColor(100, 150, 230);
            FillRect(inside);
        }
        stock::DrawFigure(this, stock::PercentText(use->UsedShare()), bounds);
    }

private:
    void Read()
    {
        auto text = stock::ReadFile("/proc/meminfo");
        use = text ? stock::ParseMemoryUse(*text) : std::nullopt;
        SetToolTip(stock::MemoryToolTip(use).c_str());
    }

    std::optional<stock::MemoryUse> use;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new MemoryView();
}
