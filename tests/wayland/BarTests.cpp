// The bar itself on a headless sway: a copy of the lintra executable with fixture modules
// beside it, run as a person runs it, watched through grim and driven through swaymsg. And
// the start-up bench's C floor, which must end on a signal as the bar does for the bench's
// exit column to compare the two.
#include "interface/ToolTip.h"
#include "tests/support/BarFolder.h"
#include "tests/support/Sway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>

namespace {

using namespace wltest;
using folder_testing::BarFolder;
using folder_testing::two_modules;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The bar of two_modules: 84 x 34 pixels; collapsed, only its 15-pixel sliver is on screen.
constexpr int bar_width = 84;
constexpr int bar_height = 34;
constexpr int sliver = 15;

pid_t StartBar(const BarFolder& folder, const Sway& sway)
{
    return Spawn({ folder.Lintra().string() },
        { { "WAYLAND_DISPLAY", sway.Socket() }, { "NELK_DISPLAY", "wayland" }, { "DISPLAY", "" } });
}

// The bar as the offscreen display draws it, cut from its settled 640 x 480 screen: at a
// scale, its device pixels, scale x scale of them to a logical one.
Picture OffscreenBar(const BarFolder& folder, int scale = 1)
{
    fs::path shot = folder.Path() / "offscreen.png";
    pid_t bar = Spawn({ folder.Lintra().string() },
        { { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" }, { "NELK_DISPLAY", "offscreen" },
            { "NELK_OFFSCREEN_SIZE", "640x480" }, { "NELK_OFFSCREEN_SCALE", std::to_string(scale) },
            { "NELK_OFFSCREEN_SNAPSHOT", shot.string() } });
    // Once every thread sleeps, the last present, and so the last snapshot, is written.
    bool settled = WaitUntilAsleep(bar);
    Picture screen = ReadPng(shot);
    Stop(bar);
    Picture cut;
    if (!settled || screen.width != 640 || screen.height != 480)
        return cut;
    cut.width = bar_width * scale;
    cut.height = bar_height * scale;
    for (int y = 0; y < cut.height; y++)
        for (int x = 0; x < cut.width; x++)
            cut.pixels.push_back(screen.At(640 - cut.width + x, 480 - cut.height + y));
    return cut;
}

// A screen of the background's colour with the bar's top-left pixel at (x, y), clipped.
Picture Screen(int width, int height, uint32_t background, const Picture& bar, int x, int y)
{
    Picture screen { width, height,
        std::vector<uint32_t>(size_t(width) * size_t(height), background) };
    for (int row = 0; row < bar.height; row++)
        for (int column = 0; column < bar.width; column++)
            if (x + column >= 0 && x + column < width && y + row >= 0 && y + row < height)
                screen.pixels[size_t(y + row) * size_t(width) + size_t(x + column)]
                    = bar.At(column, row);
    return screen;
}

// Where two pictures first differ, in words.
std::string Difference(const Picture& seen, const Picture& wanted)
{
    if (seen.width != wanted.width || seen.height != wanted.height)
        return "the screenshot is " + std::to_string(seen.width) + " x "
            + std::to_string(seen.height) + ", not " + std::to_string(wanted.width) + " x "
            + std::to_string(wanted.height);
    int differing = 0, first = -1;
    for (size_t i = 0; i < seen.pixels.size(); i++) {
        if (seen.pixels[i] != wanted.pixels[i]) {
            differing++;
            if (first < 0)
                first = int(i);
        }
    }
    if (!differing)
        return "";
    return std::to_string(differing) + " pixels differ, the first at ("
        + std::to_string(first % seen.width) + ", " + std::to_string(first / seen.width) + ")";
}

class BarOnSway : public ::testing::Test {
protected:
    void SetUp() override
    {
        sway = std::make_unique<Sway>();
        ASSERT_TRUE(sway->IsRunning()) << sway->Error();
        Picture empty = sway->Screenshot(0, 479, 1, 1);
        ASSERT_FALSE(empty.pixels.empty()) << "grim could not take a screenshot";
        background = empty.At(0, 0);
    }

    // Waits until the screen's lower band, where the bar is and the pointer is not, is the
    // one wanted; what differed last, or "". At an output scale the wanted screen is in device
    // pixels, as grim captures it, and the band is as many logical pixels high.
    std::string WaitForScreen(const Picture& wanted, int scale = 1)
    {
        const int top = wanted.height - band * scale;
        Picture area = wanted.Area(0, top, wanted.width, band * scale);
        std::string difference;
        for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
             Clock::now() < deadline;) {
            difference
                = Difference(sway->Screenshot(0, top / scale, wanted.width / scale, band), area);
            if (difference.empty())
                break;
        }
        return difference.empty() ? ""
                                  : difference + " (y counted from " + std::to_string(top) + ")";
    }

    // The pointer stays above this band, at (10, 10) or where it clicked.
    static constexpr int band = 100;

    bool Click(int x, int y)
    {
        return sway->Message(
                   { "seat", "seat0", "cursor", "set", std::to_string(x), std::to_string(y) })
            && sway->Message({ "seat", "seat0", "cursor", "press", "button1" })
            && sway->Message({ "seat", "seat0", "cursor", "release", "button1" });
    }

    std::unique_ptr<Sway> sway;
    uint32_t background = 0;
};

TEST_F(BarOnSway, DocksAtTheCornerAndShowsWhatTheOffscreenDisplayShows)
{
    BarFolder folder(two_modules);
    Picture bar = OffscreenBar(folder);
    ASSERT_EQ(bar.pixels.size(), size_t(bar_width * bar_height))
        << "the offscreen bar never settled on its 640 x 480 snapshot";
    ASSERT_NE(bar.At(0, 0), background) << "the bar's corner must differ from the background";
    pid_t lintra = StartBar(folder, *sway);
    EXPECT_EQ(
        WaitForScreen(Screen(640, 480, background, bar, 640 - bar_width, 480 - bar_height)), "")
        << "the bar is not at the output's bottom-right corner, or it differs from the "
           "offscreen rendering";
    EXPECT_EQ(Stop(lintra), 0);
}

TEST(BarOnSwayWithSwaybar, DocksAboveTheZoneSwaybarReserves)
{
    // swaybar along the bottom, 20 pixels high, reserving them (its exclusive zone).
    Sway sway(640, 480, "bar {\n    position bottom\n    height 20\n    status_command true\n}\n");
    ASSERT_TRUE(sway.IsRunning()) << sway.Error();
    BarFolder folder(two_modules);
    Picture bar = OffscreenBar(folder);
    ASSERT_EQ(bar.pixels.size(), size_t(bar_width * bar_height))
        << "the offscreen bar never settled on its 640 x 480 snapshot";
    pid_t lintra = StartBar(folder, sway);
    std::string difference;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
         Clock::now() < deadline;) {
        difference = Difference(
            sway.Screenshot(640 - bar_width, 460 - bar_height, bar_width, bar_height), bar);
        if (difference.empty())
            break;
    }
    EXPECT_EQ(difference, "") << "the bar is not at the corner above swaybar's zone";
    EXPECT_EQ(Stop(lintra), 0);
}

TEST_F(BarOnSway, ThumbButtonShowsItsPressedFaceAndCollapsesAndExpands)
{
    VirtualPointer pointer(sway->Socket());
    ASSERT_TRUE(pointer.IsReady()) << "the test's virtual pointer could not be made";
    BarFolder folder(two_modules);
    Picture bar = OffscreenBar(folder);
    ASSERT_FALSE(bar.pixels.empty()) << "the offscreen bar never settled";
    pid_t lintra = StartBar(folder, *sway);
    const int left = 640 - bar_width, top = 480 - bar_height;
    Picture expanded = Screen(640, 480, background, bar, left, top);
    ASSERT_EQ(WaitForScreen(expanded), "") << "the bar never docked";

    // The button is at (3, 3) to (11, 11) in the thumb, at the bar's left end.
    ASSERT_TRUE(sway->Message(
        { "seat", "seat0", "cursor", "set", std::to_string(left + 7), std::to_string(top + 7) }));
    ASSERT_TRUE(sway->Message({ "seat", "seat0", "cursor", "press", "button1" }));
    bool pressed = false;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
         !pressed && Clock::now() < deadline;) {
        // The button's middle, beside the pointer's hot spot, and the bar's lower-left pixel.
        Picture now = sway->Screenshot(left, top, bar_width, bar_height);
        pressed = !now.pixels.empty() && now.At(5, 5) != expanded.At(left + 5, top + 5);
        // The rest of the bar stays where it was while the button is held.
        if (pressed) {
            EXPECT_EQ(now.At(0, bar_height - 1), expanded.At(left, top + bar_height - 1))
                << "the bar moved before the release";
        }
    }
    EXPECT_TRUE(pressed) << "pressing and holding the thumb's button never showed the pressed face";
    ASSERT_TRUE(sway->Message({ "seat", "seat0", "cursor", "release", "button1" }));
    // Somewhere neutral, so the pointer is not over the bar when it comes back.
    ASSERT_TRUE(sway->Message({ "seat", "seat0", "cursor", "set", "10", "10" }));
    EXPECT_EQ(WaitForScreen(Screen(640, 480, background, bar, 640 - sliver, top)), "")
        << "a click on the thumb's button never collapsed the bar to its sliver, with the button "
           "raised again";

    ASSERT_TRUE(Click(640 - sliver + 7, top + 7));
    ASSERT_TRUE(sway->Message({ "seat", "seat0", "cursor", "set", "10", "10" }));
    EXPECT_EQ(WaitForScreen(expanded), "") << "a second click never expanded the bar again";
    EXPECT_EQ(Stop(lintra), 0);
}

TEST_F(BarOnSway, OutputModeChangeRedocksInEitherState)
{
    BarFolder folder(two_modules);
    Picture bar = OffscreenBar(folder);
    ASSERT_FALSE(bar.pixels.empty()) << "the offscreen bar never settled";
    pid_t lintra = StartBar(folder, *sway);
    ASSERT_EQ(
        WaitForScreen(Screen(640, 480, background, bar, 640 - bar_width, 480 - bar_height)), "")
        << "the bar never docked";

    // The seat had no pointer when the bar started; it gains one now, and the bar must hear it.
    VirtualPointer pointer(sway->Socket());
    ASSERT_TRUE(pointer.IsReady()) << "the test's virtual pointer could not be made";

    ASSERT_TRUE(sway->Message({ "output", "HEADLESS-1", "mode", "800x600" }));
    EXPECT_EQ(
        WaitForScreen(Screen(800, 600, background, bar, 800 - bar_width, 600 - bar_height)), "")
        << "the expanded bar never re-docked on the 800 x 600 output";
    ASSERT_TRUE(Click(800 - bar_width + 7, 600 - bar_height + 7));
    ASSERT_TRUE(sway->Message({ "seat", "seat0", "cursor", "set", "10", "10" }));
    EXPECT_EQ(WaitForScreen(Screen(800, 600, background, bar, 800 - sliver, 600 - bar_height)), "")
        << "the bar never collapsed on the 800 x 600 output";
    ASSERT_TRUE(sway->Message({ "output", "HEADLESS-1", "mode", "640x480" }));
    EXPECT_EQ(WaitForScreen(Screen(640, 480, background, bar, 640 - sliver, 480 - bar_height)), "")
        << "the collapsed bar never re-docked on the 640 x 480 output";
    EXPECT_EQ(Stop(lintra), 0);
}

// The stock bar as a person starts it, in real time, once: the pointer resting on its first
// module (the processor's graph beside the thumb) and on its last (the clock at the right end)
// shows a popup above the pointer and inside the output, which goes when the pointer leaves.
TEST_F(BarOnSway, TheStockBarShowsItsModulesTooltipsAboveThePointer)
{
    VirtualPointer pointer(sway->Socket());
    ASSERT_TRUE(pointer.IsReady()) << "the test's virtual pointer could not be made";
    BarFolder folder({});
    int stock_modules = 0;
    for (const auto& entry : fs::directory_iterator(NELK_BUILD_DIR "/modules")) {
        std::string name = entry.path().filename().string();
        if (name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[0]))
            && name[2] == '-') {
            fs::copy_file(entry.path(), folder.Path() / "modules" / name);
            stock_modules++;
        }
    }
    ASSERT_GE(stock_modules, 4) << "the stock modules are built into build/modules";
    pid_t lintra = StartBar(folder, *sway);

    // The bar is laid out for its text once a picture of it holds the text's ink and its left
    // edge is where it was in the picture before.
    constexpr uint32_t ink = 0xff282828;
    int left = -1, top = -1;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
         top < 0 && Clock::now() < deadline;) {
        Picture now = sway->Screenshot(0, 480 - band, 640, band);
        if (now.pixels.empty() || now.At(639, band - 1) == background)
            continue;
        int edge = 639;
        while (edge > 0 && now.At(edge - 1, band - 1) != background)
            edge--;
        int row = band - 1;
        while (row > 0 && now.At(639, row - 1) != background)
            row--;
        bool inked = std::find(now.pixels.begin(), now.pixels.end(), ink) != now.pixels.end();
        if (inked && edge == left)
            top = 480 - band + row;
        left = edge;
    }
    ASSERT_GE(top, 0) << "the stock bar never showed its text at the output's corner";
    ASSERT_GT(top, 480 - band) << "the bar is lower than " << band << " pixels";

    const uint32_t edge = nelk::PixelValue(nelk::detail::tooltip_edge);
    const uint32_t paper = nelk::PixelValue(nelk::detail::tooltip_paper);
    // Above the bar and right of where the pointer waits, (10, 10), which sway draws: the
    // box that the tooltip's edge draws in, whole when its right column is edge from top to
    // bottom (a popup cut at the output's side would end in paper).
    struct Box {
        int left = 640, top = 480, right = -1, bottom = -1;
        bool whole = false;
    };
    const int above_x = 40;
    auto tooltip = [&]() -> std::optional<Box> {
        Picture above = sway->Screenshot(above_x, 0, 640 - above_x, top);
        if (above.pixels.empty())
            return std::nullopt;
        Box box;
        bool papered = false;
        for (int y = 0; y < above.height; y++) {
            for (int x = 0; x < above.width; x++) {
                uint32_t pixel = above.At(x, y);
                papered |= pixel == paper;
                if (pixel == edge) {
                    box.left = std::min(box.left, x);
                    box.top = std::min(box.top, y);
                    box.right = std::max(box.right, x);
                    box.bottom = std::max(box.bottom, y);
                }
            }
        }
        if (!papered || box.right < 0)
            return std::nullopt;
        box.whole = box.bottom - box.top > 2;
        for (int y = box.top; y <= box.bottom; y++)
            box.whole &= above.At(box.right, y) == edge;
        box.left += above_x;
        box.right += above_x;
        return box;
    };
    for (int x : { left + 14 + 8, 639 - 8 }) {
        int y = top + (480 - top) / 2;
        ASSERT_TRUE(sway->Message(
            { "seat", "seat0", "cursor", "set", std::to_string(x), std::to_string(y) }));
        std::optional<Box> shown;
        for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
             !shown && Clock::now() < deadline;)
            shown = tooltip();
        ASSERT_TRUE(shown) << "no tooltip above the module at x " << x;
        EXPECT_LT(shown->bottom, y) << "the tooltip over x " << x << " is not above the pointer";
        EXPECT_TRUE(shown->whole) << "the tooltip over x " << x << " is cut at the output's side";
        EXPECT_LE(shown->left, x) << "the tooltip over x " << x << " begins right of the pointer";
        ASSERT_TRUE(sway->Message({ "seat", "seat0", "cursor", "set", "10", "10" }));
        bool gone = false;
        for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
             !gone && Clock::now() < deadline;)
            gone = !tooltip();
        EXPECT_TRUE(gone) << "the tooltip over x " << x << " stayed after the pointer left";
    }
    EXPECT_EQ(Stop(lintra), 0);
}

enum class Ending { Terminated, CompositorKilled };

struct EndingCase {
    const char* name;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* out)
{
    *out << c.name;
}

class BarEnd : public BarOnSway, public ::testing::WithParamInterface<EndingCase> { };

TEST_P(BarEnd, EndsWithStatusZeroDeletingViewsBeforeUnloading)
{
    const EndingCase& c = GetParam();
    BarFolder folder({ { "recorder.so", "a_recorder.so" }, { "sized_31x15.so", "b_31x15.so" } });
    pid_t lintra = StartBar(folder, *sway);
    bool shown = false;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
         !shown && Clock::now() < deadline;) {
        Picture now = sway->Screenshot(639, 479, 1, 1);
        shown = !now.pixels.empty() && now.At(0, 0) != background;
    }
    ASSERT_TRUE(shown) << "the bar never showed at the corner";
    if (c.ending == Ending::Terminated)
        kill(lintra, SIGTERM);
    else
        sway->Kill();
    int status = WaitForExit(lintra);
    if (status == -1) {
        kill(lintra, SIGKILL);
        WaitForExit(lintra);
    }
    EXPECT_EQ(status, 0) << c.name << ": the bar did not end with status 0 (-1: still running, "
                         << "128 + n: killed by signal n, 141 for SIGPIPE)";
    std::ifstream log(folder.Path() / "modules" / "a_recorder.so.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(lines, (std::vector<std::string> { "create", "view", "unloaded" }))
        << c.name << ": the module was not made, its view deleted, then its image unloaded";
}

// At output scale 2 the bar has the same logical place and size, and its buffers are twice as
// many pixels each way: what grim captures is what the offscreen display draws at scale 2,
// letters rasterised at twice their size included (a bar drawn at scale 1 and doubled by the
// compositor differs from it along their edges). A click collapses it to its sliver of 15
// logical pixels, and at scale 1 again it is the bar of scale 1.
TEST_F(BarOnSway, AtOutputScaleTwoShowsWhatTheOffscreenDisplayDrawsAtScaleTwo)
{
    // The bar of two_modules, with letters in the first module.
    BarFolder folder({ { "lettered.so", "a_lettered.so" }, { "sized_20x25.so", "b_20x25.so" } });
    Picture doubled = OffscreenBar(folder, 2);
    ASSERT_EQ(doubled.pixels.size(), size_t(4 * bar_width * bar_height))
        << "the offscreen bar at scale 2 never settled on its 640 x 480 snapshot";
    Picture bar = OffscreenBar(folder);
    ASSERT_FALSE(bar.pixels.empty()) << "the offscreen bar never settled";
    ASSERT_TRUE(sway->Message({ "output", "HEADLESS-1", "scale", "2" }));
    // The output is 320 x 240 logical pixels now; grim captures its 640 x 480.
    pid_t lintra = StartBar(folder, *sway);
    EXPECT_EQ(
        WaitForScreen(
            Screen(640, 480, background, doubled, 640 - 2 * bar_width, 480 - 2 * bar_height), 2),
        "")
        << "the bar is not at the corner of the output at scale 2, or it is not the offscreen "
           "display's rendering at scale 2";

    VirtualPointer pointer(sway->Socket());
    ASSERT_TRUE(pointer.IsReady()) << "the test's virtual pointer could not be made";
    // The thumb's button is (3, 3) to (11, 11): logical (4, 4) is in it, and device (4, 4),
    // logical (2, 2), is not.
    ASSERT_TRUE(Click(320 - bar_width + 4, 240 - bar_height + 4));
    ASSERT_TRUE(sway->Message({ "seat", "seat0", "cursor", "set", "10", "10" }));
    EXPECT_EQ(WaitForScreen(
                  Screen(640, 480, background, doubled, 640 - 2 * sliver, 480 - 2 * bar_height), 2),
        "")
        << "a click on the thumb's button at scale 2 never collapsed the bar to its sliver";

    ASSERT_TRUE(sway->Message({ "output", "HEADLESS-1", "scale", "1" }));
    EXPECT_EQ(WaitForScreen(Screen(640, 480, background, bar, 640 - sliver, 480 - bar_height)), "")
        << "at scale 1 again the collapsed bar is not the bar of scale 1";
    EXPECT_EQ(Stop(lintra), 0);
}

INSTANTIATE_TEST_SUITE_P(Wayland, BarEnd,
    ::testing::Values(EndingCase { "SIGTERM", Ending::Terminated },
        EndingCase { "the compositor is killed", Ending::CompositorKilled }),
    CaseName<EndingCase>);

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

class FloorEnd : public BarOnSway, public ::testing::WithParamInterface<SignalCase> { };

TEST_P(FloorEnd, EndsWithStatusZeroAsTheBarDoes)
{
    const SignalCase& c = GetParam();
    pid_t floor = Spawn({ WAYLAND_FLOOR }, { { "WAYLAND_DISPLAY", sway->Socket() } });
    bool shown = false;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
         !shown && Clock::now() < deadline;) {
        Picture now = sway->Screenshot(639, 479, 1, 1);
        shown = !now.pixels.empty() && now.At(0, 0) != background;
    }
    ASSERT_TRUE(shown) << "the floor never showed at the corner";
    kill(floor, c.signal);
    int status = WaitForExit(floor);
    if (status == -1) {
        kill(floor, SIGKILL);
        WaitForExit(floor);
    }
    EXPECT_EQ(status, 0) << c.name << ": the floor did not end with status 0 (-1: still running, "
                         << "128 + n: killed by signal n)";
}

INSTANTIATE_TEST_SUITE_P(Wayland, FloorEnd,
    ::testing::Values(SignalCase { "SIGTERM", SIGTERM }, SignalCase { "SIGINT", SIGINT },
        SignalCase { "SIGHUP", SIGHUP }),
    CaseName<SignalCase>);

TEST_F(BarOnSway, MakesNoWakeUpsWhileIdle)
{
    BarFolder folder(two_modules);
    pid_t lintra = StartBar(folder, *sway);
    bool shown = false;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
         !shown && Clock::now() < deadline;) {
        Picture now = sway->Screenshot(639, 479, 1, 1);
        shown = !now.pixels.empty() && now.At(0, 0) != background;
    }
    ASSERT_TRUE(shown) << "the bar never showed at the corner";
    EXPECT_EQ(WakeUpsWhileIdle(lintra, 2000), "") << "the idle bar woke";
    EXPECT_EQ(Stop(lintra), 0);
}

} // namespace
