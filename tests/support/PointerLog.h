// A view that writes down each pointer hook it hears and what its message says, one line each,
// for the tests of the buttons and the wheel on every display:
//   "down 3,4 buttons 1 button 1 clicks 1", "up 3,4 buttons 0 button 1",
//   "wheel 3,4 dx 0 dy -1" (the point in the view, as GetMouse gives it).
// Lines are taken with Lines, from any thread.
#pragma once

#include <nelk/interface.h>

#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pointer_testing {

class PointerLog : public NView {
public:
    // takes_wheel false: the wheel goes on to the parent, as a view that does not take it.
    explicit PointerLog(NRect frame, bool takes_wheel = true)
        : NView(frame, "pointer log", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
        , takes_wheel(takes_wheel)
    {
    }
    void MouseDown(NPoint where) override { Log("down", where); }
    void MouseUp(NPoint where) override { Log("up", where); }
    void MessageReceived(NMessage* message) override
    {
        if (message->what != N_MOUSE_WHEEL_CHANGED || !takes_wheel) {
            NView::MessageReceived(message);
            return;
        }
        float dx = 0, dy = 0;
        message->FindFloat("dx", &dx);
        message->FindFloat("dy", &dy);
        NPoint where;
        GetMouse(&where, nullptr);
        std::ostringstream line;
        line << "wheel " << where.x << "," << where.y << " dx " << dx << " dy " << dy;
        Add(line.str());
    }
    // The lines written since the last call.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

private:
    void Log(const char* hook, NPoint where)
    {
        int32 buttons = -1, button = -1, clicks = -1;
        if (NMessage* message = CurrentMessage()) {
            message->FindInt32("buttons", &buttons);
            message->FindInt32("button", &button);
            message->FindInt32("clicks", &clicks);
        }
        std::ostringstream line;
        line << hook << " " << where.x << "," << where.y << " buttons " << buttons << " button "
             << button;
        if (clicks >= 0)
            line << " clicks " << clicks;
        Add(line.str());
    }
    void Add(std::string line)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }

    bool takes_wheel;
    std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace pointer_testing
