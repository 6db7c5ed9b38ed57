// Network traffic: the rates of bytes received and sent over every interface but loopback,
// as "↓1.2M ↑34k", read from /proc/net/dev once a second on a timer aligned to the wall
// clock's seconds. The view grows when the text does, so the bar lays itself out again, and
// keeps its width when the text shrinks, so the bar does not twitch every second.
#include "network/NetworkReading.h"
#include "support/Reading.h"

#include <nelk/nelk.h>

#include <memory>

namespace {

constexpr uint32 tick = 'tick';

class NetworkView : public NStringView {
public:
    NetworkView()
        : NStringView(NRect(), "network", "\u2193? \u2191?", N_STRING_VIEW_GROW)
        , last(Read())
        , last_time(monotonic_time())
    {
        SetHighColor(40, 40, 40); // dark on the frame's grey, as every stock text
    }

    void AttachedToWindow() override
    {
        timer = std::make_unique<NTimer>(
            NMessenger(this), NMessage(tick), 1000000, -1, N_TIMER_ALIGN_SECOND);
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != tick) {
            NStringView::MessageReceived(message);
            return;
        }
        // The kit's clock, which a test may hold (nelk/testing/clock.h).
        bigtime_t now_time = monotonic_time();
        double seconds = double(now_time - last_time) / 1e6;
        // A rate over a few milliseconds says nothing: the first beat may come that soon.
        if (seconds < 0.5)
            return;
        auto now = Read();
        std::optional<stock::NetworkRates> rates;
        if (last && now)
            rates = stock::RatesBetween(*last, *now, seconds);
        last = now;
        last_time = now_time;
        SetText(stock::FormatRates(rates).c_str());
    }

private:
    static std::optional<stock::NetworkTotals> Read()
    {
        auto text = stock::ReadFile("/proc/net/dev");
        return text ? stock::ParseNetworkTotals(*text) : std::nullopt;
    }

    std::optional<stock::NetworkTotals> last;
    bigtime_t last_time;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new NetworkView();
}
