// Text costs once the glyphs are cached: DrawString of a 20-character line (per glyph), the
// same line drawn by one, two and four windows' threads at once through the engine's one
// lock, and StringWidth of a line measured before (its shaping kept) and of new lines.
//
// Every line is drawn into a shown window on the offscreen display, with the window locked,
// straight into its framebuffer. Afterwards the framebuffer is presented as it is (an
// exposure, which runs no view code) and read back: a bench whose window shows no ink fails
// instead of reporting the cost of drawing nothing.
#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* line = "Lintra: 20 glyphs ok"; // 20 characters, 20 glyphs
static_assert(std::char_traits<char>::length("Lintra: 20 glyphs ok") == 20);
constexpr rgb_color paper = { 255, 255, 255, 255 };

// A shown window with one plain view, which draws nothing of its own: any ink in it comes
// from the bench.
struct Canvas {
    NWindow* window;
    NView* view;

    explicit Canvas(int32 index = 0)
    {
        setenv("NELK_DISPLAY", "offscreen", 1);
        float top = float(index * 40);
        window = new NWindow(NRect(0, top, 199, top + 29), "bench", N_BORDERED_WINDOW, 0);
        view = new NView(window->Bounds(), nullptr, N_FOLLOW_ALL, N_WILL_DRAW);
        view->SetViewColor(paper);
        window->AddChild(view);
        view->SetHighColor(rgb_color { 20, 20, 20, 255 });
        window->Show();
        // Once the fonts are ready the window has redrawn for them: nothing drawn after
        // this is painted over.
        NFont::WaitForFonts(-1);
        nelk::testing::WaitUntilIdle();
    }
    ~Canvas()
    {
        window->Lock();
        window->Quit();
    }

    // The pixels that are not paper, once what was drawn is presented.
    int32 Ink() const
    {
        NMessage exposed(N_WINDOW_EXPOSED);
        exposed.AddRect("area", window->Bounds());
        window->PostMessage(&exposed);
        if (!nelk::testing::WaitUntilIdle())
            return 0;
        int32 ink = 0;
        for (uint32 pixel : nelk::testing::ReadWindow(window).pixels)
            ink += pixel != nelk::testing::PixelOf(paper);
        return ink;
    }
};

// Fails the bench when a canvas shows no ink: the line was never drawn.
bool Drew(benchmark::State& state, const std::vector<std::unique_ptr<Canvas>>& canvases)
{
    for (auto& canvas : canvases) {
        if (canvas->Ink() == 0) {
            state.SkipWithError("the window shows no ink: the engine drew nothing");
            return false;
        }
    }
    return true;
}

void SetGlyphCounter(benchmark::State& state, int64 lines)
{
    state.counters["glyph"] = benchmark::Counter(double(lines) * double(std::strlen(line)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void DrawStringCached(benchmark::State& state)
{
    std::vector<std::unique_ptr<Canvas>> canvases;
    canvases.push_back(std::make_unique<Canvas>());
    NView* view = canvases[0]->view;
    view->Window()->Lock();
    view->DrawString(line, NPoint(4, 20)); // renders the glyphs
    for (auto _ : state)
        view->DrawString(line, NPoint(4, 20));
    view->Window()->Unlock();
    if (Drew(state, canvases))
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
        canvases.push_back(std::make_unique<Canvas>(int32(i)));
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
    if (Drew(state, canvases))
        SetGlyphCounter(state, state.range(0) * lines_per_thread);
}
BENCHMARK(DrawStringFromThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A line measured again: its shaping is kept.
void StringWidthCached(benchmark::State& state)
{
    NFont font;
    if (font.StringWidth(line) <= 0) {
        state.SkipWithError("the line measures nothing: no text here");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(font.StringWidth(line));
    SetGlyphCounter(state, 1);
}
BENCHMARK(StringWidthCached);

// A line never measured before, each time: shaping it and keeping it.
void StringWidthOfNewText(benchmark::State& state)
{
    NFont font;
    if (font.StringWidth(line) <= 0) {
        state.SkipWithError("the line measures nothing: no text here");
        return;
    }
    char text[32];
    long long count = 0;
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "Lintra %011lld ok", count++);
        benchmark::DoNotOptimize(font.StringWidth(text));
    }
    SetGlyphCounter(state, 1);
}
BENCHMARK(StringWidthOfNewText);

} // namespace
