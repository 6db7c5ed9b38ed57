// What the first use of text costs a process, step by step, in fresh processes:
//
//   text_first_use [RUNS]        medians of RUNS child processes (default 15)
//
// One kind of child goes through the engine's own door, as the kit's set-up thread does,
// and times each step once: loading the engine (dlopen of libnelk-text.so and its libraries,
// the factory), starting it (FreeType, fontconfig's configuration and caches) and the
// default font (fontconfig's match, the face opened for FreeType and HarfBuzz, the strike);
// then, through the kit, the wait for its set-up (little is left), the first DrawString of a
// 20-character line (shaping, rendering its glyphs, blending) and the same line again
// (cached); and the resident memory the whole took. The other kind uses the public API
// alone: its first StringWidth (which starts the set-up in the background and measures
// nothing), the wait until the fonts are ready, and its first DrawString; and once more with
// the first caller's thread busy for 5 ms before it waits (the set-up's thread must not wait
// for it). Every child draws into a shown window on the offscreen display and fails when it
// shows no ink.
#include "text/TextEngine.h"

#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* line = "Lintra: 20 glyphs ok";

double Now()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

constexpr rgb_color paper = { 255, 255, 255, 255 };

// A plain view in a shown window on the offscreen display, which draws nothing of its own.
NView* MakeView()
{
    setenv("NELK_DISPLAY", "offscreen", 1);
    auto* window = new NWindow(NRect(0, 0, 199, 29), "first use", N_BORDERED_WINDOW, 0);
    auto* view = new NView(window->Bounds(), nullptr, N_FOLLOW_ALL, N_WILL_DRAW);
    view->SetViewColor(paper);
    window->AddChild(view);
    window->Show();
    nelk::testing::WaitUntilIdle();
    return view;
}

// Once the fonts are ready: the window has redrawn for them, and is locked, so that the
// child draws straight into its framebuffer.
void Settle(NView* view)
{
    nelk::testing::WaitUntilIdle();
    view->Window()->Lock();
}

// Whether the window shows ink once its framebuffer is presented as it is (an exposure runs
// no view code): a child whose DrawString drew nothing has measured nothing.
bool Inked(NView* view)
{
    NWindow* window = view->Window();
    NMessage exposed(N_WINDOW_EXPOSED);
    exposed.AddRect("area", window->Bounds());
    window->PostMessage(&exposed);
    window->Unlock();
    bool settled = nelk::testing::WaitUntilIdle();
    window->Lock();
    if (!settled)
        return false;
    for (uint32 pixel : nelk::testing::ReadWindow(window).pixels) {
        if (pixel != nelk::testing::PixelOf(paper))
            return true;
    }
    return false;
}

// The engine as the kit loads it: libnelk-text.so in the folder "nelk" beside libnelk.so.
nelk::text::Engine* LoadEngine()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&status_text), &info) || !info.dli_fname)
        return nullptr;
    std::string path(info.dli_fname);
    path = path.substr(0, path.rfind('/') + 1) + "nelk/" + nelk::text::engine_file;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Factory = nelk::text::Engine* (*)(int32);
    auto create
        = library ? reinterpret_cast<Factory>(dlsym(library, nelk::text::engine_factory)) : nullptr;
    return create ? create(nelk::text::engine_version) : nullptr;
}

// Steps through the engine's own door.
int EngineChild()
{
    NView* view = MakeView();
    long before = ResidentKiB();
    double t0 = Now();
    nelk::text::Engine* engine = LoadEngine();
    double t1 = Now();
    if (!engine || engine->Start() != N_OK)
        return 1;
    double t2 = Now();
    if (engine->Check({ "", "", NFont().Size() }, nullptr, nullptr) != N_OK)
        return 1;
    double t3 = Now();
    if (NFont::WaitForFonts(-1) != N_OK)
        return 1;
    double t4 = Now();
    Settle(view);
    view->DrawString(line, NPoint(4, 20));
    double t5 = Now();
    view->DrawString(line, NPoint(4, 20));
    double t6 = Now();
    if (!Inked(view))
        return 1;
    std::printf("engine %.1f %.1f %.1f %.1f %.1f %.1f %ld\n", t1 - t0, t2 - t1, t3 - t2, t4 - t3,
        t5 - t4, t6 - t5, ResidentKiB() - before);
    view->Window()->Quit();
    return 0;
}

// busy: the thread that asked for text works on for 5 ms before it waits, as the bar's goes
// on with its module walk and first frame.
int PublicChild(bool busy)
{
    NView* view = MakeView();
    long before = ResidentKiB();
    double t0 = Now();
    float early = view->StringWidth(line);
    double t1 = Now();
    while (busy && Now() - t1 < 5000) { }
    if (NFont::WaitForFonts(-1) != N_OK)
        return 1;
    double t2 = Now();
    Settle(view);
    view->DrawString(line, NPoint(4, 20));
    double t3 = Now();
    if (view->StringWidth(line) <= 0 || !Inked(view))
        return 1;
    std::printf("public %.1f %.1f %.1f %.0f %ld\n", t1 - t0, t2 - t0, t3 - t2, double(early),
        ResidentKiB() - before);
    view->Window()->Quit();
    return 0;
}

std::string RunChild(const char* self, const char* kind)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program(self);
    std::string flag(kind);
    char* argv[] = { program.data(), flag.data(), nullptr };
    pid_t pid;
    int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    char buffer[512];
    ssize_t got;
    while (spawned == 0 && (got = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(got));
    close(fds[0]);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--engine") == 0)
        return EngineChild();
    if (argc > 1 && std::strcmp(argv[1], "--public") == 0)
        return PublicChild(false);
    if (argc > 1 && std::strcmp(argv[1], "--busy") == 0)
        return PublicChild(true);
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    constexpr int engine_count = 7;
    constexpr int public_count = 5;
    std::vector<std::vector<double>> engine_steps(engine_count), public_steps(public_count),
        busy_steps(public_count);
    for (int run = 0; run < runs; run++) {
        std::string output = RunChild(argv[0], "--engine");
        double v[engine_count];
        if (std::sscanf(output.c_str(), "engine %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2],
                &v[3], &v[4], &v[5], &v[6])
            != engine_count) {
            std::fprintf(stderr, "text_first_use: a child measured nothing (no text here?)\n");
            return 1;
        }
        for (int i = 0; i < engine_count; i++)
            engine_steps[size_t(i)].push_back(v[i]);
        for (auto* steps : { &public_steps, &busy_steps }) {
            output = RunChild(argv[0], steps == &public_steps ? "--public" : "--busy");
            if (std::sscanf(
                    output.c_str(), "public %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4])
                != public_count) {
                std::fprintf(stderr, "text_first_use: a child measured nothing (no text here?)\n");
                return 1;
            }
            for (int i = 0; i < public_count; i++)
                (*steps)[size_t(i)].push_back(v[i]);
        }
    }
    const char* engine_names[] = { "load the engine (dlopen, libraries, factory)",
        "start it (FreeType, fontconfig configuration and caches)",
        "the default font (match, face, strike)", "the kit's set-up after them (waited for)",
        "first DrawString, 20 glyphs (shape, render)", "the same DrawString again (cached)" };
    std::printf("first use of text, medians of %d fresh processes (microseconds)\n", runs);
    for (int i = 0; i < engine_count - 1; i++)
        std::printf("  %-58s %10.1f\n", engine_names[i], Median(engine_steps[size_t(i)]));
    std::printf("  %-58s %10.0f KiB\n", "resident memory added", Median(engine_steps[6]));
    std::printf("through the public API alone\n");
    std::printf("  %-58s %10.1f\n", "first StringWidth returns (the set-up started)",
        Median(public_steps[0]));
    std::printf(
        "  %-58s %10.0f\n", "  and measures (before the fonts are ready)", Median(public_steps[3]));
    std::printf(
        "  %-58s %10.1f\n", "the fonts are ready, from the first call", Median(public_steps[1]));
    std::printf("  %-58s %10.1f\n", "first DrawString after that (rendering 20 glyphs)",
        Median(public_steps[2]));
    std::printf("  %-58s %10.0f KiB\n", "resident memory added", Median(public_steps[4]));
    std::printf("  %-58s %10.1f\n", "the same, while the first caller works on for 5 ms",
        Median(busy_steps[1]));
    return 0;
}
