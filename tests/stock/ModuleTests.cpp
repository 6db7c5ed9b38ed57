// The stock modules as the bar hosts them, on the offscreen display: each shows at its size,
// with the pixels its readings give, and follows what it shows.
#include <nelk/nelk.h>
#include <nelk/testing/module.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using nelk::testing::ModuleHarness;
using nelk::testing::PixelOf;

namespace {

std::string StockModule(const char* name)
{
    return std::string(NELK_BUILD_DIR) + "/modules/" + name;
}

// Whether any pixel of the view has this colour.
bool Shows(const nelk::testing::Image& view, rgb_color color)
{
    for (uint32 pixel : view.pixels) {
        if (pixel == PixelOf(color))
            return true;
    }
    return false;
}

constexpr rgb_color ground = { 40, 44, 52, 255 };
constexpr rgb_color load = { 80, 200, 120, 255 };
constexpr rgb_color used = { 100, 150, 230, 255 };
constexpr rgb_color ink = { 40, 40, 40, 255 };

TEST(StockModule, TheProcessorGraphGrowsAColumnASecond)
{
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("10-cpu.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    EXPECT_EQ(harness.ViewBounds(), NRect(0, 0, 41, 15));
    EXPECT_EQ(harness.FrameBounds(), NRect(0, 0, 49, 23));
    nelk::testing::Image view = harness.ReadView();
    EXPECT_EQ(view.At(0, 0), PixelOf(ground));
    EXPECT_FALSE(Shows(view, load)) << "no reading yet";
    ASSERT_EQ(harness.Wait(1500), N_OK);
    view = harness.ReadView();
    // The newest column is the rightmost, two pixels wide; a load of 0 still lights its foot.
    // Within 1.5 s one or two whole seconds have passed: never twenty.
    EXPECT_EQ(view.At(39, 14), PixelOf(load)) << "the last second's load";
    EXPECT_EQ(view.At(40, 14), PixelOf(load));
    EXPECT_NE(view.At(1, 14), PixelOf(load)) << "the oldest columns have no reading yet";
}

TEST(StockModule, MemoryInUseFillsItsBarFromTheLeft)
{
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("20-memory.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    EXPECT_EQ(harness.ViewBounds(), NRect(0, 0, 40, 15));
    nelk::testing::Image view = harness.ReadView();
    EXPECT_EQ(view.At(0, 7), PixelOf(ground)) << "the bar's edge";
    EXPECT_EQ(view.At(1, 7), PixelOf(used)) << "some memory is in use";
    EXPECT_EQ(view.At(39, 7), PixelOf(ground)) << "and not all of it";
}

TEST(StockModule, NetworkRatesAreShownAndTheViewGrowsWithThem)
{
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("30-network.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    NRect before = harness.ViewBounds();
    EXPECT_GT(before.Width(), 20) << "\"↓? ↑?\" in the default font";
    EXPECT_TRUE(Shows(harness.ReadView(), ink)) << "its text is drawn";
    // The first rates come once two readings are half a second apart, at a whole second.
    ASSERT_EQ(harness.Wait(2100), N_OK);
    NRect after = harness.ViewBounds();
    EXPECT_GT(after.Width(), before.Width()) << "digits are wider than question marks";
    EXPECT_EQ(after.Height(), before.Height()) << "the text never changes the height";
    EXPECT_EQ(harness.FrameBounds().Width(), after.Width() + 8) << "the frame followed";
}

TEST(StockModule, TheBatteryShowsItsChargeOrDeclinesWithoutOne)
{
    bool battery = false;
    std::error_code ignored;
    for (const auto& entry :
        std::filesystem::directory_iterator("/sys/class/power_supply", ignored))
        battery = battery || entry.path().filename().string().rfind("BAT", 0) == 0;
    ModuleHarness harness;
    status_t status = harness.Load(StockModule("40-battery.so").c_str());
    if (!battery) {
        EXPECT_EQ(status, N_DECLINED) << "a machine without a battery has no battery module";
        return;
    }
    ASSERT_EQ(status, N_OK) << status_text(status);
    EXPECT_TRUE(Shows(harness.ReadView(), ink));
}

TEST(StockModule, TheClockShowsTheDateForFiveSecondsAfterAClick)
{
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("50-clock.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    NRect time = harness.ViewBounds();
    EXPECT_TRUE(Shows(harness.ReadView(), ink));
    ASSERT_EQ(harness.Click(NPoint(2, 2)), N_OK);
    NRect date = harness.ViewBounds();
    EXPECT_GT(date.Width(), time.Width()) << "\"Fri 18 Dec\" is wider than \"HH:MM\"";
    ASSERT_EQ(harness.Wait(5400), N_OK);
    EXPECT_EQ(harness.ViewBounds(), time) << "the time again, five seconds later";
}

} // namespace
