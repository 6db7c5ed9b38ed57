// Bytes a window sends to its display in one tick, by which of its modules changed: five views
// of 80 x 24 side by side, as a bar's modules sit, on the display the kit chooses (NELK_DISPLAY,
// DISPLAY, WAYLAND_DISPLAY; the offscreen one when none is set). A tick invalidates the views
// named, waits until every looper is idle, and reads the display's own count of the pixels it
// sent (X11: put; Wayland: damaged), at four bytes a pixel.
//
//   DISPLAY=:1 NELK_DISPLAY=x11 build/bench/presented_bytes
#include "display/backend.h"

#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int module_count = 5;
constexpr int module_width = 80;
constexpr int module_height = 24;
constexpr int ticks = 20;

class Module : public NView {
public:
    explicit Module(int index)
        : NView(NRect(float(index * module_width), 0, float((index + 1) * module_width - 1),
                    float(module_height - 1)),
            nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
        SetViewColor(rgb_color { uint8(40 * index), 80, 120, 255 });
    }
    void Draw(NRect) override
    {
        // Something that changes with each tick, as a reading does.
        SetHighColor(rgb_color { uint8(ticks_drawn * 37), 200, 0, 255 });
        FillRect(NRect(4, 4, float(4 + ticks_drawn % 60), 19));
        ticks_drawn++;
    }
    int ticks_drawn = 0;
};

} // namespace

int main()
{
    if (!getenv("NELK_DISPLAY") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
        setenv("NELK_DISPLAY", "offscreen", 1);
    nelk::display::Backend* display = nelk::display::Display();
    if (!display) {
        std::fprintf(stderr, "presented_bytes: no display\n");
        return 1;
    }
    auto* window = new NWindow(
        NRect(100, 100, 100 + module_count * module_width - 1, 100 + module_height - 1),
        "presented bytes", N_BORDERED_WINDOW, 0);
    std::vector<Module*> modules;
    for (int i = 0; i < module_count; i++) {
        modules.push_back(new Module(i));
        window->AddChild(modules.back());
    }
    window->Show();
    nelk::testing::WaitUntilIdle();

    struct Case {
        const char* name;
        std::vector<int> changing;
    };
    const Case cases[] = {
        { "one module changes (the middle one)", { 2 } },
        { "two modules change, three unchanged between them", { 0, 4 } },
        { "two neighbours change", { 1, 2 } },
        { "every module changes", { 0, 1, 2, 3, 4 } },
    };
    std::printf("%s display, %d modules of %d x %d (%d bytes each), %d ticks a case\n",
        display->Name(), module_count, module_width, module_height,
        module_width * module_height * 4, ticks);
    std::printf("%-52s %16s %12s\n", "case", "bytes a tick", "presents");
    for (const Case& c : cases) {
        nelk::display::DisplayCounts before = display->Counts();
        for (int tick = 0; tick < ticks; tick++) {
            window->Lock();
            for (int index : c.changing)
                modules[size_t(index)]->Invalidate();
            window->Unlock();
            nelk::testing::WaitUntilIdle();
        }
        nelk::display::DisplayCounts after = display->Counts();
        std::printf("%-52s %16.0f %12.1f\n", c.name,
            double(after.pixels_sent - before.pixels_sent) * 4 / ticks,
            double(after.presents - before.presents) / ticks);
    }
    window->Lock();
    window->Quit();
    nelk::testing::WaitUntilIdle();
    return 0;
}
