// A module that never returns from one hook, named in its file name: "draw" (its first Draw,
// while the bar is shown) or "mousedown" (a press on it). Otherwise a 20 x 10 view that draws
// nothing of its own.
#include "Fixture.h"

#include <condition_variable>
#include <mutex>

namespace {

// Waits for good, asleep: nothing ever wakes it.
[[noreturn]] void Hang()
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    for (;;)
        never.wait(lock);
}

class HangingView : public NView {
public:
    HangingView(bool in_draw, bool in_mouse_down)
        : NView(NRect(0, 0, 20, 10), "hanging", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
        , in_draw(in_draw)
        , in_mouse_down(in_mouse_down)
    {
    }
    void Draw(NRect) override
    {
        if (in_draw)
            Hang();
    }
    void MouseDown(NPoint) override
    {
        if (in_mouse_down)
            Hang();
    }

private:
    bool in_draw;
    bool in_mouse_down;
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    char path[4096];
    if (!fixture::PathOf(entry, path, sizeof(path)))
        return nullptr;
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    return new HangingView(std::strstr(name, "draw"), std::strstr(name, "mousedown"));
}
