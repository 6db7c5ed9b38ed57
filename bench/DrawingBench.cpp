// Drawing costs: a full redraw of a bar-sized window with twenty framed views, against
// presenting one small changed area of it.
#include <nelk/interface.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// A view with a two-ring bevel, as a module frame has.
class Framed : public NView {
public:
    explicit Framed(NRect frame)
        : NView(frame, nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
        SetViewColor(rgb_color { 216, 216, 216, 255 });
    }
    void Draw(NRect) override
    {
        NRect r = Bounds();
        // The second pass runs one pixel further in: across a view 50 pixels wide, the first ring
        // spans 0 to 49, the second 1 to 48.
        for (int ring = 0; ring < 2; ring++) {
            SetHighColor(rgb_color { 72, 72, 72, 255 });
            StrokeLine(NPoint(r.left, r.bottom), NPoint(r.right, r.bottom));
            StrokeLine(NPoint(r.right, r.top), NPoint(r.right, r.bottom));
            // Drawn after the dark pair, so the light colour wins the two corner pixels that both
            // pairs touch.
            SetHighColor(rgb_color { 229, 229, 229, 255 });
            StrokeLine(NPoint(r.left, r.top), NPoint(r.right, r.top));
            StrokeLine(NPoint(r.left, r.top), NPoint(r.left, r.bottom));
            r.InsetBy(1, 1);
        }
    }
};

// The window comes back locked and already updated once, so the timed loops start after the first
// drawing; the callers hold the lock until Quit.
NWindow* MakeBar()
{
    setenv("NELK_DISPLAY", "offscreen", 1);
    auto* window = new NWindow(NRect(0, 0, 999, 39), "bench", N_BORDERED_WINDOW, 0);
    // The last view starts at 950 and ends at 999, so the twenty tile the window's width exactly.
    for (int i = 0; i < 20; i++)
        window->AddChild(new Framed(NRect(i * 50.0f, 0, i * 50.0f + 49, 39)));
    window->Lock();
    window->Show();
    window->UpdateIfNeeded();
    return window;
}

void FullRedraw(benchmark::State& state)
{
    NWindow* window = MakeBar();
    for (auto _ : state) {
        for (int32 i = 0; i < window->CountChildren(); i++)
            window->ChildAt(i)->Invalidate();
        window->UpdateIfNeeded();
    }
    state.counters["pixels"] = 1000 * 40;
    window->Quit();
}
BENCHMARK(FullRedraw);

void SmallRegion(benchmark::State& state)
{
    NWindow* window = MakeBar();
    NView* view = window->ChildAt(7);
    for (auto _ : state) {
        // Edges are inclusive: 10 to 29 is 20 pixels each way, well inside the view's 50 by 40.
        view->Invalidate(NRect(10, 10, 29, 29));
        window->UpdateIfNeeded();
    }
    state.counters["pixels"] = 20 * 20;
    window->Quit();
}
BENCHMARK(SmallRegion);

} // namespace
