// Text costs once the glyphs are cached: DrawString of a 20-character line (per glyph), the
// shaping alone (StringWidth), the same line drawn by several windows' threads at once
// through the engine's one lock, and that lock alone.
#include <nelk/interface.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* line = "Lintra: 20 glyphs ok"; // 20 characters, 20 glyphs
static_assert(std::char_traits<char>::length("Lintra: 20 glyphs ok") == 20);

// A window that is never shown, locked by the thread that made it: drawing outside Draw goes
// straight into its framebuffer.
struct Canvas {
    NWindow* window;
    NView* view;

    Canvas()
    {
        // Windows are made one at a time, however many benchmark threads start at once.
        static std::mutex making;
        std::lock_guard lock(making);
        setenv("NELK_DISPLAY", "offscreen", 1);
        window = new NWindow(NRect(0, 0, 199, 29), "bench", N_BORDERED_WINDOW, 0);
        view = new NView(window->Bounds(), nullptr, N_FOLLOW_ALL, N_WILL_DRAW);
        window->AddChild(view);
        window->Lock();
        view->SetHighColor(rgb_color { 20, 20, 20, 255 });
    }
    ~Canvas() { window->Quit(); }
};

void SetGlyphCounter(benchmark::State& state)
{
    state.counters["glyph"] = benchmark::Counter(double(std::strlen(line)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void DrawStringCached(benchmark::State& state)
{
    Canvas canvas;
    canvas.view->DrawString(line, NPoint(4, 20)); // loads the engine, caches the glyphs
    for (auto _ : state)
        canvas.view->DrawString(line, NPoint(4, 20));
    SetGlyphCounter(state);
}
BENCHMARK(DrawStringCached)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

void StringWidthShaped(benchmark::State& state)
{
    NFont font;
    benchmark::DoNotOptimize(font.StringWidth(line));
    for (auto _ : state)
        benchmark::DoNotOptimize(font.StringWidth(line));
    SetGlyphCounter(state);
}
BENCHMARK(StringWidthShaped);

// What the engine's lock costs a call when no other thread wants it.
void UncontendedLock(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(UncontendedLock);

} // namespace
