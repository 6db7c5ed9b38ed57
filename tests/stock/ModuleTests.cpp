// The stock modules as the bar hosts them, on the offscreen display: each shows at its size,
// with the pixels its readings give, and follows what it shows.
#include "clock/ClockReading.h"
#include "support/Figure.h"

#include <nelk/nelk.h>
#include <nelk/testing/clock.h>
#include <nelk/testing/module.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using nelk::testing::ModuleHarness;
using nelk::testing::PixelOf;
using nelk::testing::TestClock;

namespace {

std::string StockModule(const char* name)
{
    return std::string(NELK_BUILD_DIR) + "/modules/" + name;
}

// Whether the text holds the pattern, from its start or anywhere: in the pattern '#' is one or
// more digits or points, '?' any one character, and the rest stands for itself. (std::regex
// would do, but GCC 12 warns inside it under the sanitizers, and warnings are errors.)
bool PatternAt(const std::string& text, size_t at, const std::string& pattern)
{
    for (char wanted : pattern) {
        if (wanted == '#') {
            size_t begin = at;
            while (at < text.size()
                && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.'))
                at++;
            if (at == begin)
                return false;
        } else if (at >= text.size() || (wanted != '?' && text[at] != wanted)) {
            return false;
        } else {
            at++;
        }
    }
    return true;
}

bool BeginsWith(const std::string& text, const std::string& pattern)
{
    return PatternAt(text, 0, pattern);
}

bool Holds(const std::string& text, const std::string& pattern)
{
    for (size_t at = 0; at < text.size(); at++) {
        if (PatternAt(text, at, pattern))
            return true;
    }
    return false;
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

// Whether some pixel is about as dark as the text's ink (anti-aliased, it may be no pixel's
// exact colour).
bool ShowsText(const nelk::testing::Image& view)
{
    for (uint32 pixel : view.pixels) {
        if ((pixel & 0xff) < 0x60 && (pixel >> 8 & 0xff) < 0x60 && (pixel >> 16 & 0xff) < 0x60)
            return true;
    }
    return false;
}

constexpr rgb_color ground = { 40, 44, 52, 255 };
constexpr rgb_color load = { 80, 200, 120, 255 };
constexpr rgb_color used = { 100, 150, 230, 255 };
constexpr rgb_color ink = { 40, 40, 40, 255 };

constexpr bigtime_t second = 1000000;
// 2026-12-18 12:34:00 UTC, a whole minute.
constexpr bigtime_t a_minute = 1797597240000000;

// The sum of the processors' counters in /proc/stat, 0 when it cannot be read.
unsigned long long ProcessorTicks()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    unsigned long long total = 0;
    for (unsigned long long field; stat.peek() != '\n' && stat >> field;)
        total += field;
    return total;
}

// The test clock moves in no time, the system's counters in real time: waits until they have
// moved on, so that a reading after this differs from the one before.
::testing::AssertionResult CountersMovedOn()
{
    unsigned long long before = ProcessorTicks();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ProcessorTicks() == before) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "/proc/stat did not move in 5 s";
        std::this_thread::yield();
    }
    return ::testing::AssertionSuccess();
}

// The module's tooltip text, read with the window locked.
std::string ToolTipOf(ModuleHarness& harness)
{
    if (!harness.Window() || !harness.Window()->Lock())
        return "";
    std::string text = harness.View()->ToolTip();
    harness.Window()->Unlock();
    return text;
}

// Moves the clock on a second at a time, the module handling each beat before the next.
::testing::AssertionResult Seconds(TestClock& clock, ModuleHarness& harness, int count)
{
    for (int i = 0; i < count; i++) {
        if (auto moved = CountersMovedOn(); !moved)
            return moved;
        if (status_t status = clock.Advance(second); status != N_OK)
            return ::testing::AssertionFailure() << "the clock did not move: " << status;
        if (status_t status = harness.WaitUntilIdle(); status != N_OK)
            return ::testing::AssertionFailure() << "the module never settled: " << status;
    }
    return ::testing::AssertionSuccess();
}

TEST(StockModule, TheProcessorGraphGrowsAColumnASecond)
{
    TestClock clock(a_minute + second / 2);
    ASSERT_EQ(clock.InitCheck(), N_OK);
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("10-cpu.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    EXPECT_EQ(harness.ViewBounds(), NRect(0, 0, 41, 15));
    EXPECT_EQ(harness.FrameBounds(), NRect(0, 0, 49, 23));
    nelk::testing::Image view = harness.ReadView();
    EXPECT_EQ(view.At(0, 0), PixelOf(ground));
    EXPECT_FALSE(Shows(view, load)) << "no reading yet";
    // The newest column is the rightmost, two pixels wide; a load of 0 still lights its foot.
    ASSERT_TRUE(Seconds(clock, harness, 1));
    view = harness.ReadView();
    EXPECT_EQ(view.At(39, 14), PixelOf(load)) << "the first second's load";
    EXPECT_EQ(view.At(40, 14), PixelOf(load));
    EXPECT_NE(view.At(37, 14), PixelOf(load)) << "one column a second";
    ASSERT_TRUE(Seconds(clock, harness, 18));
    EXPECT_NE(harness.ReadView().At(1, 14), PixelOf(load)) << "nineteen seconds: the oldest "
                                                              "column has no reading yet";
    ASSERT_TRUE(Seconds(clock, harness, 1));
    view = harness.ReadView();
    for (int32 x = 1; x <= 40; x++)
        EXPECT_EQ(view.At(x, 14), PixelOf(load)) << "twenty seconds fill the graph, at x " << x;
    EXPECT_TRUE(Shows(view, stock::figure_ink)) << "the last second's percentage over the graph";
}

TEST(StockModule, TheProcessorsTooltipTellsTheLastSecondCoreByCore)
{
    TestClock clock(a_minute + second / 2);
    ASSERT_EQ(clock.InitCheck(), N_OK);
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("10-cpu.so").c_str()), N_OK);
    EXPECT_EQ(ToolTipOf(harness).substr(0, 14), "Processors: ?\n") << "no second has passed";
    ASSERT_TRUE(Seconds(clock, harness, 1));
    std::string text = ToolTipOf(harness);
    EXPECT_TRUE(BeginsWith(text, "Processors: #% busy\n")) << text;
    EXPECT_TRUE(Holds(text, "\nCore 0:") || Holds(text, "\nCores 0-#:"))
        << "its cores, from the first: " << text;
    EXPECT_TRUE(Holds(text, "\nLoad: # # # ")) << "and the load averages: " << text;
}

TEST(StockModule, TheClockChangesAtTheMinuteNeverBefore)
{
    TestClock clock(a_minute + 59 * second + second / 2);
    ASSERT_EQ(clock.InitCheck(), N_OK);
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("50-clock.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    nelk::testing::Image before = harness.ReadView();
    EXPECT_TRUE(Shows(before, ink));
    ASSERT_EQ(clock.Advance(second / 2 - 1), N_OK);
    ASSERT_EQ(harness.WaitUntilIdle(), N_OK);
    EXPECT_EQ(harness.ReadView(), before) << "a microsecond before the minute: the old one";
    ASSERT_EQ(clock.Advance(1), N_OK);
    ASSERT_EQ(harness.WaitUntilIdle(), N_OK);
    EXPECT_NE(harness.ReadView(), before) << "at the minute: the new one";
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
    EXPECT_TRUE(Shows(view, stock::figure_ink)) << "its percentage over the bar";
    std::string text = ToolTipOf(harness);
    EXPECT_TRUE(BeginsWith(text, "Memory: # ?iB used of # ?iB (#%)\nAvailable: # ?iB")) << text;
}

TEST(StockModule, NetworkRatesAreShownInAViewThatKeepsItsWidth)
{
    TestClock clock(a_minute + second / 4);
    ASSERT_EQ(clock.InitCheck(), N_OK);
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("30-network.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    NRect before = harness.ViewBounds();
    EXPECT_GT(before.Width(), 40) << "the room of \"↓888M ↑888M\" in the default font";
    nelk::testing::Image unknown = harness.ReadView();
    EXPECT_TRUE(ShowsText(unknown)) << "its text is drawn";
    EXPECT_NE(ToolTipOf(harness).find("since start"), std::string::npos)
        << "a tooltip from the start: " << ToolTipOf(harness);
    // The first rates come once two readings are half a second apart, at a whole second.
    ASSERT_TRUE(Seconds(clock, harness, 2));
    EXPECT_NE(harness.ReadView(), unknown) << "the rates replaced the question marks";
    EXPECT_EQ(harness.ViewBounds(), before) << "the view kept its width, and the bar its place";
    EXPECT_EQ(ToolTipOf(harness).find("?,"), std::string::npos)
        << "every interface has its rates: " << ToolTipOf(harness);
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
    EXPECT_EQ(ToolTipOf(harness).substr(0, 9), "Battery: ") << ToolTipOf(harness);
}

TEST(StockModule, TheClockShowsTheDateForFiveSecondsAfterAClick)
{
    TestClock clock(a_minute + second);
    ASSERT_EQ(clock.InitCheck(), N_OK);
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("50-clock.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    NRect time = harness.ViewBounds();
    EXPECT_TRUE(Shows(harness.ReadView(), ink));
    ASSERT_EQ(harness.Click(NPoint(2, 2)), N_OK);
    NRect date = harness.ViewBounds();
    EXPECT_GT(date.Width(), time.Width()) << "\"Fri 18 Dec\" is wider than \"HH:MM\"";
    // Its five seconds are an unaligned timer's, which may come a millisecond early.
    ASSERT_EQ(clock.Advance(5 * second - 2000), N_OK);
    ASSERT_EQ(harness.WaitUntilIdle(), N_OK);
    EXPECT_EQ(harness.ViewBounds(), date) << "the date still, just before five seconds";
    ASSERT_EQ(clock.Advance(2000), N_OK);
    ASSERT_EQ(harness.WaitUntilIdle(), N_OK);
    EXPECT_EQ(harness.ViewBounds(), time) << "the time again, five seconds later";
}

// The clock's tooltip is the date and the week, shown after the rest and gone at a click,
// which shows the date in the bar; the wheel changes nothing.
TEST(StockModule, TheClocksTooltipTellsTheDateAndTheWeekAndTheWheelDoesNothing)
{
    TestClock clock(a_minute + second);
    ASSERT_EQ(clock.InitCheck(), N_OK);
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(StockModule("50-clock.so").c_str()), N_OK)
        << status_text(harness.LoadStatus());
    std::time_t now = std::time_t(wall_time() / 1000000);
    std::tm local {};
    localtime_r(&now, &local);
    EXPECT_EQ(ToolTipOf(harness), stock::ClockToolTip(local));

    nelk::testing::Image time = harness.ReadView();
    ASSERT_EQ(harness.Scroll(NPoint(2, 2), 0, -1), N_OK);
    ASSERT_EQ(harness.Scroll(NPoint(2, 2), 0, 3), N_OK);
    EXPECT_EQ(harness.ReadView(), time) << "the wheel changed what the clock shows";

    ASSERT_EQ(harness.Move(NPoint(2, 2)), N_OK);
    ASSERT_EQ(clock.Advance(N_TOOLTIP_DELAY), N_OK);
    ASSERT_EQ(harness.WaitUntilIdle(), N_OK);
    NRect frame;
    nelk::testing::Image tooltip = harness.ReadToolTip(&frame);
    EXPECT_GT(tooltip.height, 30) << "two lines, after the rest";
    ASSERT_TRUE(harness.Window()->Lock());
    NPoint pointer = harness.View()->ConvertToScreen(NPoint(2, 2));
    harness.Window()->Unlock();
    EXPECT_EQ(frame.bottom, pointer.y - 4) << "above the pointer";
    ASSERT_EQ(harness.Click(NPoint(2, 2)), N_OK);
    EXPECT_TRUE(harness.ReadToolTip().pixels.empty()) << "the click took it away";
    EXPECT_NE(harness.ReadView(), time) << "and shows the date";
    ASSERT_EQ(harness.Leave(), N_OK);
}

} // namespace
