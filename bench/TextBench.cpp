// Text costs once the glyphs are cached: DrawString of a 20-character line (per glyph), the
// shaping alone (StringWidth), the same line drawn by one, two and four windows' threads at
// once through the engine's one lock.
#include <nelk/interface.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr const char* line = "Lintra: 20 glyphs ok"; // 20 characters, 20 glyphs
static_assert(std::char_traits<char>::length("Lintra: 20 glyphs ok") == 20);

// A window that is never shown: drawing outside Draw, with the window locked, goes straight
// into its framebuffer.
struct Canvas {
    NWindow* window;
    NView* view;

    Canvas()
    {
        setenv("NELK_DISPLAY", "offscreen", 1);
        window = new NWindow(NRect(0, 0, 199, 29), "bench", N_BORDERED_WINDOW, 0);
        view = new NView(window->Bounds(), nullptr, N_FOLLOW_ALL, N_WILL_DRAW);
        window->AddChild(view);
        view->SetHighColor(rgb_color { 20, 20, 20, 255 });
    }
    ~Canvas()
    {
        window->Lock();
        window->Quit();
    }
};

void SetGlyphCounter(benchmark::State& state, int64 lines)
{
    state.counters["glyph"] = benchmark::Counter(double(lines) * double(std::strlen(line)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void DrawStringCached(benchmark::State& state)
{
    Canvas canvas;
    canvas.window->Lock();
    canvas.view->DrawString(line, NPoint(4, 20)); // loads the engine, caches the glyphs
    for (auto _ : state)
        canvas.view->DrawString(line, NPoint(4, 20));
    canvas.window->Unlock();
    SetGlyphCounter(state, 1);
}
BENCHMARK(DrawStringCached);

// Each of range(0) threads locks a window of its own and draws the line 2000 times; "glyph"
// is the wall time per glyph drawn by all of them together.
void DrawStringFromThreads(benchmark::State& state)
{
    constexpr int64 lines_per_thread = 2000;
    std::vector<std::unique_ptr<Canvas>> canvases;
    for (int64 i = 0; i < state.range(0); i++)
        canvases.push_back(std::make_unique<Canvas>());
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& canvas : canvases) {
            threads.emplace_back([&canvas] {
                canvas->window->Lock();
                for (int64 i = 0; i < lines_per_thread; i++)
                    canvas->view->DrawString(line, NPoint(4, 20));
                canvas->window->Unlock();
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    SetGlyphCounter(state, state.range(0) * lines_per_thread);
}
BENCHMARK(DrawStringFromThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void StringWidthShaped(benchmark::State& state)
{
    NFont font;
    benchmark::DoNotOptimize(font.StringWidth(line));
    for (auto _ : state)
        benchmark::DoNotOptimize(font.StringWidth(line));
    SetGlyphCounter(state, 1);
}
BENCHMARK(StringWidthShaped);

} // namespace
