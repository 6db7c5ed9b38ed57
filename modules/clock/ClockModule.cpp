// The time, "HH:MM" in the local time zone, changed at the minute: the timer's start is
// aligned to the wall clock's next whole minute, so the view wakes once a minute. A click
// shows the date ("Fri 18 Dec") for five seconds, on a second timer that posts once; the wheel
// does nothing. Its tooltip tells the whole date and the week, changed with the time.
#include "clock/ClockReading.h"

#include <nelk/nelk.h>

#include <ctime>
#include <memory>

namespace {

constexpr uint32 minute = 'mint';
constexpr uint32 back_to_time = 'back';

// The kit's wall clock, which a test may hold (nelk/testing/clock.h).
std::tm Now()
{
    std::time_t now = std::time_t(wall_time() / 1000000);
    std::tm local {};
    localtime_r(&now, &local);
    return local;
}

class ClockView : public NStringView {
public:
    ClockView()
        : NStringView(NRect(), "clock", stock::FormatTime(Now()).c_str(), N_STRING_VIEW_FIT)
    {
        SetHighColor(40, 40, 40); // dark on the frame's grey, as every stock text
        SetToolTip(stock::ClockToolTip(Now()).c_str());
    }

    // The messenger names this view, so the timers post to it on the bar's thread; when the
    // view is deleted they are deleted with it and stop at once.
    void AttachedToWindow() override
    {
        minutes = std::make_unique<NTimer>(
            NMessenger(this), NMessage(minute), 60000000, -1, N_TIMER_ALIGN_MINUTE);
    }

    void MouseDown(NPoint) override
    {
        SetText(stock::FormatDate(Now()).c_str());
        date_shown = std::make_unique<NTimer>(NMessenger(this), NMessage(back_to_time), 5000000, 1);
    }

    void MessageReceived(NMessage* message) override
    {
        switch (message->what) {
        case back_to_time:
            date_shown.reset();
            SetText(stock::FormatTime(Now()).c_str());
            break;
        case minute:
            if (!date_shown)
                SetText(stock::FormatTime(Now()).c_str());
            SetToolTip(stock::ClockToolTip(Now()).c_str());
            break;
        default:
            NStringView::MessageReceived(message);
        }
    }

private:
    std::unique_ptr<NTimer> minutes;
    std::unique_ptr<NTimer> date_shown;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new ClockView();
}
