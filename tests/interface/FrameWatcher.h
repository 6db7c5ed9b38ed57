// A window that records the frame notices it gets (FrameMoved, FrameResized), with the thread
// each came on; the offscreen and X11 tests share it.
#pragma once

#include "app/LooperState.h"

#include <nelk/interface.h>

#include <mutex>
#include <string>
#include <vector>

class FrameWatcher : public NWindow {
public:
    explicit FrameWatcher(NRect frame)
        : NWindow(frame, "watcher", N_BORDERED_WINDOW, 0)
    {
    }
    void FrameMoved(NPoint where) override
    {
        Record("moved to " + std::to_string(int(where.x)) + "," + std::to_string(int(where.y)));
    }
    void FrameResized(float width, float height) override
    {
        Record("resized to " + std::to_string(int(width)) + "x" + std::to_string(int(height)));
    }
    // What came since the last call, in order.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        return std::move(notices);
    }
    bool OffThread()
    {
        std::lock_guard lock(mutex);
        return off_thread;
    }

private:
    void Record(std::string notice)
    {
        std::lock_guard lock(mutex);
        notices.push_back(std::move(notice));
        off_thread |= nelk::detail::CurrentThreadId() != Thread();
    }
    std::mutex mutex;
    std::vector<std::string> notices;
    bool off_thread = false;
};
