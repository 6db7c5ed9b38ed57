// The processor's load over the last twenty seconds, as a bar graph: one column a second,
// newest on the right, as tall as the share of time the processors were busy, with the last
// second's percentage over it. It reads /proc/stat once a second, on a timer aligned to the
// wall clock's seconds so that it wakes with the other modules; a reading that fails shows as
// a column of "no reading" colour and a "?". Its tooltip tells each core's share and the load
// averages (/proc/loadavg) of the same second.
#include "cpu/CpuReading.h"
#include "support/Figure.h"
#include "support/Format.h"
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
        Read(&last, &last_cores);
        SetToolTip(stock::CpuToolTip(std::nullopt, {}, std::nullopt).c_str());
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
        std::optional<stock::CpuTimes> now;
        std::vector<stock::CpuTimes> cores;
        Read(&now, &cores);
        load.reset();
        if (last && now)
            load = stock::LoadBetween(*last, *now);
        std::vector<std::optional<float>> core_loads = stock::CoreLoadsBetween(last_cores, cores);
        last = now;
        last_cores = std::move(cores);
        graph.Push(load ? *load : -1);
        auto averages = stock::ReadFile("/proc/loadavg");
        SetToolTip(stock::CpuToolTip(
            load, core_loads, averages ? stock::ParseLoadAverages(*averages) : std::nullopt)
                       .c_str());
        Invalidate();
    }

    void Draw(NRect) override
    {
        graph.Draw(this, Bounds());
        stock::DrawFigure(this, load ? stock::PercentText(*load) : "?", Bounds());
    }

private:
    static void Read(std::optional<stock::CpuTimes>* total, std::vector<stock::CpuTimes>* cores)
    {
        auto text = stock::ReadFile("/proc/stat");
        *total = text ? stock::ParseCpuTimes(*text) : std::nullopt;
        *cores = text ? stock::ParseCoreTimes(*text) : std::vector<stock::CpuTimes>();
    }

    stock::HistoryGraph graph;
    std::optional<stock::CpuTimes> last;
    std::vector<stock::CpuTimes> last_cores;
    std::optional<float> load;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new CpuView();
}
