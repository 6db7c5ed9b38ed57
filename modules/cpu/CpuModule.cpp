// The processor's load over the last twenty seconds, as a bar graph: one column a second,
// newest on the right, as tall as the share of time the processors were busy. It reads
// /proc/stat once a second, on a timer aligned to the wall clock's seconds so that it wakes
// with the other modules; a reading that fails shows as a column of "no reading" colour.
#include "cpu/CpuReading.h"
#include "support/Reading.h"

#include <nelk/nelk.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr int32 samples = 20;
constexpr float column_width = 2;
constexpr uint32 tick = 'tick';

class CpuView : public NView {
public:
    CpuView()
        : NView(NRect(0, 0, samples * column_width + 1, 15), "cpu", N_FOLLOW_LEFT | N_FOLLOW_TOP,
            N_WILL_DRAW)
    {
        loads.fill(-1);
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
        std::rotate(loads.begin(), loads.begin() + 1, loads.end());
        loads.back() = load;
        Invalidate();
    }

    void Draw(NRect) override
    {
        NRect bounds = Bounds();
        SetHighColor(40, 44, 52);
        FillRect(bounds);
        float height = bounds.Height() - 1;
        for (int32 i = 0; i < samples; i++) {
            float left = 1 + float(i) * column_width;
            NRect column(left, 1, left + column_width - 1, bounds.bottom - 1);
            if (loads[size_t(i)] < 0) {
                SetHighColor(90, 90, 90);
                column.top = column.bottom;
            } else {
                SetHighColor(80, 200, 120);
                column.top = bounds.bottom - 1 - loads[size_t(i)] * (height - 1);
            }
            FillRect(column);
        }
    }

private:
    static std::optional<stock::CpuTimes> Read()
    {
        auto text = stock::ReadFile("/proc/stat");
        return text ? stock::ParseCpuTimes(*text) : std::nullopt;
    }

    std::array<float, samples> loads;
    std::optional<stock::CpuTimes> last;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new CpuView();
}
