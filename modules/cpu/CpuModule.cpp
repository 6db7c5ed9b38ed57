// The processor's load over the last twenty seconds, as a bar graph: one column a second,
// newest on the right, as tall as the share of time the processors were busy. It reads
// /proc/stat once a second, on a timer aligned to the wall clock's seconds so that it wakes
// with the other modules; a reading that fails shows as a column of "no reading" colour.
#include "cpu/CpuReading.h"
#include "support/HistoryGraph.h"
#include "support/Reading.h"

#include <nelk/nelk.h>

#include <memory>

namespace {

constexpr uint32 tick = 'tick';

class CpuView : public NView {
public:
    CpuView()
        : NView(NRect(0, 0, stock::HistoryGraph::width, 15), "cpu", N_FOLLOW_LEFT | N_FOLLOW_TOP,
            N_WILL_DRAW)
    {
        last = Read();
    }

    void AttachedToWindow() override
    {
        timer = std::make_unique<NTimer>(
            NMessenger(this), NMessage(tick), 1000000, -1, N_TIMER_ALIGN_SECOND);
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != tick) {
            NView::MessageReceived(message);
            return;
        }
        std::optional<stock::CpuTimes> now = Read();
        float load = -1;
        if (last && now) {
            if (auto between = stock::LoadBetween(*last, *now))
                load = *between;
        }
        last = now;
        graph.Push(load);
        Invalidate();
    }

    void Draw(NRect) override { graph.Draw(this, Bounds()); }

private:
    static std::optional<stock::CpuTimes> Read()
    {
        auto text = stock::ReadFile("/proc/stat");
        return text ? stock::ParseCpuTimes(*text) : std::nullopt;
    }

    stock::HistoryGraph graph;
    std::optional<stock::CpuTimes> last;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new CpuView();
}
