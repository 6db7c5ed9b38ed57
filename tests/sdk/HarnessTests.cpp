// The module test harness hosts a module as the bar does: the bar's frame and window, the
// bar's loader with its reasons, clicks in the module's coordinates, real time for timers.
#include "tests/sdk/SdkTesting.h"
#include "tests/support/BarProcess.h"

#include <nelk/nelk.h>
#include <nelk/testing/module.h>

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <filesystem>

using namespace sdk_testing;
using nelk::testing::ModuleHarness;
namespace fs = std::filesystem;

namespace {

bool IsLoaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// How many of the ticker's columns are lit: one for each tick so far.
int LitColumns(const nelk::testing::Image& view)
{
    int lit = 0;
    for (int32 x = 0; x < view.width; x++)
        lit += view.At(x, 0) == 0xffffffffu;
    return lit;
}

TEST(Harness, ShowsAnExampleInTheBarsFrameOnTheOffscreenDisplayItOpens)
{
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(ExamplePath("swatch.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    EXPECT_TRUE(nelk::testing::IsOffscreen()) << "the harness chose the offscreen display";
    EXPECT_EQ(harness.ViewBounds(), NRect(0, 0, 30, 15));
    EXPECT_EQ(harness.FrameBounds(), NRect(0, 0, 38, 23));
    EXPECT_TRUE(MapMatches(MapOf(harness.ReadFrame(), SwatchLegend()), SwatchInItsFrame()));
    std::vector<std::string> view = MapOf(harness.ReadView(), SwatchLegend());
    ASSERT_EQ(view.size(), 16u) << "the view alone is 31 x 16";
    EXPECT_EQ(view[0], std::string(31, 'k'));
    EXPECT_EQ(view[7], SwatchInItsFrame()[11].substr(4, 31)) << "the view is the frame's inside";

    app_testing::TempFolder folder;
    fs::path png = folder.Path() / "frame.png";
    ASSERT_EQ(harness.WriteFramePNG(png.c_str()), N_OK);
    EXPECT_EQ(app_testing::ReadPng(png.string()), harness.ReadFrame()) << "the PNG holds the frame";
}

TEST(Harness, ShowsWhatTheBarShows)
{
    // The bar as a process, alone with the swatch, on a screen of the same size.
    app_testing::BarProcess bar;
    bar.Folder().Copy(ExamplePath("swatch.so"), "modules/swatch.so");
    ASSERT_TRUE(bar.Start());
    ASSERT_TRUE(bar.WaitForSnapshot()) << "the bar never drew";
    bar.Signal(SIGTERM);
    ASSERT_NE(bar.WaitForExit(), -1);
    nelk::testing::Image screen = app_testing::ReadPng(bar.Snapshot().string());
    ASSERT_EQ(screen.width, 640);

    ASSERT_TRUE(nelk::testing::UseOffscreen());
    nelk::testing::SetScreenSize(640, 480);
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(ExamplePath("swatch.so").c_str()), N_OK);
    ASSERT_TRUE(harness.Window()->Lock());
    NPoint on_screen = harness.Frame()->ConvertToScreen(NPoint(0, 0));
    harness.Window()->Unlock();
    nelk::testing::Image frame = harness.ReadFrame();
    ASSERT_EQ(frame.width, 39);
    int differing = 0;
    for (int32 y = 0; y < frame.height; y++) {
        for (int32 x = 0; x < frame.width; x++)
            differing += frame.At(x, y)
                != screen.At(nelk::Truncate(on_screen.x) + x, nelk::Truncate(on_screen.y) + y);
    }
    EXPECT_EQ(differing, 0) << "pixels of the frame at " << on_screen.x << ", " << on_screen.y
                            << " differ from the bar's own";
}

TEST(Harness, ClicksInTheModulesCoordinatesAndTheFrameFollowsItsSize)
{
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(ExamplePath("stretch.so").c_str()), N_OK);
    // Each click widens the stretch by 12, three times, and the fourth brings it back; the
    // frame and what it shows follow each time, the click landing on the view where it is.
    const float widths[] = { 32, 44, 56, 20 };
    for (float width : widths) {
        ASSERT_EQ(harness.Click(NPoint(2, 2)), N_OK);
        EXPECT_EQ(harness.ViewBounds(), NRect(0, 0, width, 15));
        EXPECT_EQ(harness.FrameBounds(), NRect(0, 0, width + 8, 23));
        EXPECT_EQ(harness.ReadFrame().width, int32(width) + 9);
    }
    EXPECT_EQ(harness.Click(NPoint(21, 2)), N_BAD_VALUE) << "a point right of the view";
    EXPECT_EQ(harness.Click(NPoint(-1, 2)), N_BAD_VALUE) << "a point on the frame";
    EXPECT_EQ(harness.ViewBounds(), NRect(0, 0, 20, 15)) << "no click reached the module";
}

TEST(Harness, WaitLetsTheModulesTimersRun)
{
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(FixturePath("ticker.so").c_str()), N_OK);
    int before = LitColumns(harness.ReadView());
    ASSERT_EQ(harness.Wait(300), N_OK);
    int after = LitColumns(harness.ReadView());
    EXPECT_GT(after, before) << "no tick of a 20 ms timer came in 300 ms";
}

TEST(Harness, SaysWhyAModuleCannotBeShownAndKeepsNothingLoaded)
{
    // Why a module cannot be shown is the loader's and the bar's to decide (tests/storage,
    // tests/app); the harness passes it on, and holds nothing of the module.
    app_testing::TempFolder folder;
    {
        const std::string path = FixturePath("declining.so");
        ModuleHarness harness;
        EXPECT_EQ(harness.Load(path.c_str()), N_DECLINED) << status_text(harness.LoadStatus());
        EXPECT_EQ(harness.LoadStatus(), N_DECLINED);
        EXPECT_FALSE(harness.IsLoaded());
        EXPECT_FALSE(IsLoaded(path)) << "the image was unloaded again";
        EXPECT_TRUE(harness.ReadFrame().pixels.empty());
        EXPECT_EQ(harness.Click(NPoint(1, 1)), N_NO_INIT);
        EXPECT_EQ(harness.WriteFramePNG((folder.Path() / "none.png").c_str()), N_NO_INIT);
    }
    ModuleHarness twice;
    ASSERT_EQ(twice.Load(FixturePath("sized_31x15.so").c_str()), N_OK);
    EXPECT_EQ(twice.Load(ExamplePath("swatch.so").c_str()), N_NOT_ALLOWED) << "one module each";
    EXPECT_EQ(twice.LoadStatus(), N_NOT_ALLOWED) << "the status of the last Load";
    EXPECT_EQ(twice.ViewBounds(), NRect(0, 0, 31, 15)) << "the first stays";
}

TEST(Harness, CloseDeletesTheViewThenUnloadsTheModule)
{
    app_testing::TempFolder folder;
    fs::path module = folder.Copy(FixturePath("recorder.so"), "recorder.so");
    fs::path log = module.string() + ".log";
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(module.c_str()), N_OK);
    EXPECT_TRUE(IsLoaded(module.string()));
    harness.Close();
    EXPECT_FALSE(harness.IsLoaded());
    EXPECT_FALSE(IsLoaded(module.string()));
    std::vector<std::string> lines = app_testing::Lines(log.string());
    ASSERT_EQ(lines.size(), 3u) << "made, its view deleted, unloaded";
    EXPECT_EQ(app_testing::Field(lines[0], 0), "create");
    EXPECT_EQ(lines[1], "view deleted");
    EXPECT_EQ(lines[2], "unloaded");
    harness.Close();
    EXPECT_EQ(app_testing::Lines(log.string()).size(), 3u) << "a second Close does nothing";
}

} // namespace
