// The fonts are set up in the background: before they are ready text is nothing and windows
// show all the same; when they are, windows draw again and views are told; a font
// configuration that blocks for good (a FIFO nobody writes) holds up neither the bar nor its
// end; and a program that never draws text loads none of the text libraries. Each case is a
// process of its own, since the fonts are set up once per process.
#include "ChildProcess.h"
#include "tests/support/BarProcess.h"
#include "tests/support/Processes.h"

#include "look/ShadePalette.h"

#include <gtest/gtest.h>

#include <nelk/status.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>

namespace {

using app_testing::BarProcess;
using nelk::testing::Image;
using nelk::testing::PixelOf;

constexpr rgb_color text_ink = { 40, 40, 40, 255 }; // the stock modules' text

struct Before {
    int status = 1;
    double width = -1;
    double ascent = -1;
    int ink = -1;
    int pixels = -1;
};

TEST(FontSetUp, TextIsNothingUntilTheFontsAreReadyThenWindowsDrawAgainAndViewsAreTold)
{
    app_testing::TempFolder folder;
    text_testing::Fifo fifo((folder.Path() / "fonts.conf").string());
    ASSERT_TRUE(fifo.Made());
    text_testing::ChildProcess probe(
        TEXT_PROBE, { "notices" }, { { "FONTCONFIG_FILE", fifo.Path() } });
    ASSERT_TRUE(probe.Started());

    // The font configuration is a FIFO that nobody writes yet: the set-up waits on it.
    std::optional<std::string> line = probe.ReadLine();
    ASSERT_TRUE(line) << "the probe never showed its window while the fonts were set up";
    Before before;
    std::sscanf(line->c_str(), "before status %d width %lf ascent %lf ink %d pixels %d",
        &before.status, &before.width, &before.ascent, &before.ink, &before.pixels);
    EXPECT_EQ(before.pixels, 100 * 30) << "the window showed: " << *line;
    EXPECT_EQ(before.status, N_NO_INIT) << *line;
    EXPECT_EQ(before.width, 0) << "text measures as nothing: " << *line;
    EXPECT_EQ(before.ascent, 0) << "a font's height is zeros: " << *line;
    EXPECT_EQ(before.ink, 0) << "nothing is drawn: " << *line;

    fifo.Feed(text_testing::system_configuration);
    line = probe.ReadLine();
    ASSERT_TRUE(line) << "the probe never saw the fonts ready";
    int ink = -1, in_window = -1, made_before = -1, made_after = -1;
    std::sscanf(
        line->c_str(), "after ink %d told %d %d %d", &ink, &in_window, &made_before, &made_after);
    EXPECT_GT(ink, 0) << "the window drew its text again by itself: " << *line;
    EXPECT_EQ(in_window, 1) << "a view in a window is told once: " << *line;
    EXPECT_EQ(made_before, 1) << "a view made before, joining a window after, is told: " << *line;
    EXPECT_EQ(made_after, 0) << "a view made after has nothing to hear: " << *line;
    EXPECT_EQ(probe.Wait(), 0);
}

// The set-up tells the windows as the program goes on making them: a window that is being
// made as the fonts become ready is told once, or tells its views itself, and never twice.
TEST(FontSetUp, WindowsMadeAsTheFontsBecomeReadyTellTheirViewsOnce)
{
    app_testing::TempFolder folder;
    text_testing::Fifo fifo((folder.Path() / "fonts.conf").string());
    ASSERT_TRUE(fifo.Made());
    text_testing::ChildProcess probe(
        TEXT_PROBE, { "windows" }, { { "FONTCONFIG_FILE", fifo.Path() } });
    ASSERT_TRUE(probe.Started());
    std::optional<std::string> line = probe.ReadLine();
    ASSERT_TRUE(line && *line == "making") << "the probe never began to make windows";
    fifo.Feed(text_testing::system_configuration);
    line = probe.ReadLine();
    ASSERT_TRUE(line) << "the probe never saw the fonts ready";
    int before = -1, once = -1, after = -1, more = -1;
    ASSERT_EQ(std::sscanf(line->c_str(), "windows before %d told once %d after %d told more %d",
                  &before, &once, &after, &more),
        4)
        << *line;
    EXPECT_GT(before, 0) << *line;
    EXPECT_EQ(once, before) << "each view made before the fonts were ready is told once: " << *line;
    EXPECT_EQ(after, 20) << *line;
    EXPECT_EQ(more, 0) << "no view is told twice: " << *line;
    EXPECT_EQ(probe.Wait(), 0) << "the probe failed (under ThreadSanitizer: a race it saw)";
}

// The bar in the offscreen snapshot: the columns it takes in the bottom row (the screen
// around it is black), and what it shows.
struct BarSeen {
    int32 left = -1;
    bool thumb = false;
    bool frame = false;
    int32 ink = 0;
};

BarSeen Look(const Image& screen)
{
    BarSeen seen;
    if (screen.height == 0)
        return seen;
    for (int32 x = 0; x < screen.width && seen.left < 0; x++) {
        if (screen.At(x, screen.height - 1) != 0xff000000u)
            seen.left = x;
    }
    for (uint32 pixel : screen.pixels) {
        seen.thumb = seen.thumb || pixel == PixelOf(thumb_shades->base);
        seen.frame = seen.frame || pixel == PixelOf(frame_shades->base);
        seen.ink += pixel == PixelOf(text_ink);
    }
    return seen;
}

void AddStockModule(BarProcess& bar, const char* name)
{
    bar.Folder().Copy(
        std::string(NELK_BUILD_DIR) + "/modules/" + name, std::string("modules/") + name);
}

TEST(FontSetUp, AFontConfigurationThatBlocksHoldsUpNeitherTheBarNorItsEnd)
{
    for (bool fed : { false, true }) {
        SCOPED_TRACE(fed ? "the configuration fed after the bar showed" : "never fed");
        BarProcess bar;
        text_testing::Fifo fifo((bar.Folder().Path() / "fonts.conf").string());
        ASSERT_TRUE(fifo.Made());
        AddStockModule(bar, "10-cpu.so");
        AddStockModule(bar, "50-clock.so");
        // Under ThreadSanitizer, the loader's lock is explained to it (loader.supp).
        const char* tsan = getenv("TSAN_OPTIONS");
        ASSERT_TRUE(bar.Start({},
            { "FONTCONFIG_FILE=" + fifo.Path(),
                std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + (tsan ? ":" : "")
                    + "suppressions=" NELK_SOURCE_DIR "/tests/text/loader.supp" }));
        BarSeen first;
        ASSERT_TRUE(app_testing::WaitForChange(
            bar.Folder().Path(),
            [&] {
                first = Look(app_testing::ReadPng(bar.Snapshot().string()));
                return first.thumb && first.frame;
            },
            30000))
            << "the bar never showed its thumb and frames while its fonts were set up";
        EXPECT_EQ(first.ink, 0) << "no text yet";
        if (fed) {
            fifo.Feed(text_testing::system_configuration);
            BarSeen later;
            EXPECT_TRUE(app_testing::WaitForChange(
                bar.Folder().Path(),
                [&] {
                    later = Look(app_testing::ReadPng(bar.Snapshot().string()));
                    return later.ink > 0;
                },
                30000))
                << "the clock's text never showed once the fonts were ready";
            EXPECT_LT(later.left, first.left) << "the bar grew to the left for the text";
        }
        bar.Signal(SIGTERM);
        int status = bar.WaitForExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "SIGTERM ends the bar the orderly way: " << app_testing::DescribeStatus(status);
    }
}

TEST(FontSetUp, AModuleThatMeasuredItsTextBeforeTheFontsMeasuresItAgain)
{
    // The command module shows "HELLO" (capitals: their bars are whole pixels of the text's
    // colour) once the test opens the gate its command waits at, while the font configuration
    // still waits for the test too. Hidden while empty, the view grows by the three pixels of
    // text measured as nothing; once the fonts are ready it must measure its text again, or
    // stay three pixels wide.
    BarProcess bar;
    text_testing::Fifo fonts((bar.Folder().Path() / "fonts.conf").string());
    text_testing::Fifo gate((bar.Folder().Path() / "gate").string());
    ASSERT_TRUE(fonts.Made() && gate.Made());
    AddStockModule(bar, "10-cpu.so");
    AddStockModule(bar, "command.so");
    std::filesystem::rename(
        bar.Folder().Path() / "modules/command.so", bar.Folder().Path() / "modules/60-hello.so");
    bar.Folder().Write("modules/60-hello.conf",
        "exec = read line < " + gate.Path()
            + "; echo HELLO\ninterval = continuous\n"
              "hide-empty = true\n");
    const char* tsan = getenv("TSAN_OPTIONS");
    ASSERT_TRUE(bar.Start({},
        { "FONTCONFIG_FILE=" + fonts.Path(),
            std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + (tsan ? ":" : "")
                + "suppressions=" NELK_SOURCE_DIR "/tests/text/loader.supp" }));
    auto wait_for = [&](BarSeen* seen, const std::function<bool(const BarSeen&)>& condition) {
        return app_testing::WaitForChange(
            bar.Folder().Path(),
            [&] {
                *seen = Look(app_testing::ReadPng(bar.Snapshot().string()));
                return condition(*seen);
            },
            30000);
    };
    BarSeen hidden, shown, ready;
    ASSERT_TRUE(wait_for(&hidden, [](const BarSeen& seen) { return seen.thumb && seen.frame; }))
        << "the bar never showed";
    gate.Feed("go\n");
    ASSERT_TRUE(wait_for(&shown, [&](const BarSeen& seen) { return seen.left < hidden.left; }))
        << "the command's line never made its view grow";
    EXPECT_EQ(shown.ink, 0) << "no text while the fonts are not ready";
    fonts.Feed(text_testing::system_configuration);
    EXPECT_TRUE(wait_for(&ready, [&](const BarSeen& seen) { return seen.ink > 0; }))
        << "the text never showed once the fonts were ready";
    EXPECT_LT(ready.left, shown.left - 10) << "the view measured \"HELLO\" again and grew";
    bar.Signal(SIGTERM);
    EXPECT_NE(bar.WaitForExit(), -1);
}

// Whether the process maps a file whose name has this in it.
bool Maps(pid_t pid, const std::string& name)
{
    std::istringstream maps(
        process_testing::ReadProcFile("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos)
            return true;
    }
    return false;
}

TEST(FontSetUp, ABarWithoutTextLoadsNoTextLibraries)
{
    struct Case {
        const char* what;
        std::vector<std::string> modules; // in the build folder
        bool text;
    };
    // The processor and memory modules draw their percentages: text, as the clock's.
    for (const Case& c : { Case { "a module that draws no text", { "examples/swatch.so" }, false },
             Case { "the processor's figure and the clock's text",
                 { "modules/10-cpu.so", "modules/50-clock.so" }, true } }) {
        SCOPED_TRACE(c.what);
        BarProcess bar;
        for (const std::string& module : c.modules)
            bar.Folder().Copy(std::string(NELK_BUILD_DIR) + "/" + module,
                "modules/" + module.substr(module.find('/') + 1));
        ASSERT_TRUE(bar.Start());
        // With text, until the text shows; the bar's first picture comes before it.
        ASSERT_TRUE(app_testing::WaitForChange(
            bar.Folder().Path(),
            [&] {
                BarSeen seen = Look(app_testing::ReadPng(bar.Snapshot().string()));
                return seen.frame && (!c.text || seen.ink > 0);
            },
            30000))
            << "the bar never showed its modules";
        EXPECT_EQ(Maps(bar.Pid(), "libnelk-text.so"), c.text);
        EXPECT_EQ(Maps(bar.Pid(), "libfontconfig"), c.text);
        EXPECT_EQ(Maps(bar.Pid(), "libharfbuzz"), c.text);
        bar.Signal(SIGTERM);
        EXPECT_NE(bar.WaitForExit(), -1);
    }
}

} // namespace
