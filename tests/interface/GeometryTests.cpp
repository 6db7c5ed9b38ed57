// Geometry that a module may give: sizes that are NaN, infinite, negative or vast, and lines
// that reach far beyond what can be seen. Nothing hangs, nothing overflows, the framebuffer
// stays bounded, and what can be seen is drawn exactly.
#include "tests/support/KitWindows.h"

#include <cmath>
#include <limits>
#include <random>
#include <set>

using namespace window_testing;

namespace {

class Geometry : public Offscreen { };

struct SizeCase {
    const char* name;
    float width;
    float height;
    friend void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }
};

class OddSize : public Offscreen, public ::testing::WithParamInterface<SizeCase> { };

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinite = std::numeric_limits<float>::infinity();

// A window at the screen's top-left, resized to the case's size, holding a blue view of that
// size that strokes both diagonals and its edges: it draws, the framebuffer stays bounded and
// the part of the window on the screen shows the view.
TEST_P(OddSize, WindowsAndViewsDrawWhatCanBeSeenAndStayBounded)
{
    ShownWindow shown(NRect(0, 0, 49, 49));
    auto* view = new DrawnView(NRect(0, 0, 49, 49), [](NView* view) {
        NRect bounds = view->Bounds();
        view->SetHighColor(red);
        view->StrokeLine(bounds.LeftTop(), bounds.RightBottom());
        view->StrokeLine(bounds.LeftBottom(), bounds.RightTop());
        view->StrokeRect(bounds);
    });
    view->SetViewColor(blue);
    shown.window->AddChild(view);
    shown.Show();
    Watchdog watchdog("drawing a window of an odd size", 30);
    shown.window->Lock();
    view->ResizeTo(GetParam().width, GetParam().height);
    shown.window->ResizeTo(GetParam().width, GetParam().height);
    shown.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle()) << "the window never finished drawing";
    auto image = nelk::testing::ReadWindow(shown.window);
    EXPECT_LE(image.width, 16384);
    EXPECT_LE(image.height, 16384);
    EXPECT_LE(int64(image.width) * image.height, int64(1) << 25) << "the framebuffer is bounded";
    auto screen = nelk::testing::ReadScreen();
    if (GetParam().width >= 8 && GetParam().height >= 8) {
        EXPECT_EQ(screen.At(4, 2), nelk::testing::PixelOf(blue))
            << "the window's part on the screen is drawn";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OddSize,
    ::testing::Values(SizeCase { "Empty", 0, 0 }, SizeCase { "Negative", -5, -7 },
        SizeCase { "NaNWide", nan_value, 20 }, SizeCase { "NaNTall", 20, nan_value },
        SizeCase { "InfinitelyWide", infinite, 20 }, SizeCase { "InfinitelyTall", 20, infinite },
        SizeCase { "MinusInfinity", -infinite, -infinite },
        SizeCase { "ThreeBillionWide", 3e9f, 20 }, SizeCase { "Vast", 200000, 200000 },
        SizeCase { "WiderThanAFramebufferSide", 20000, 30 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Geometry, AVastWindowHoldsThePartThatFacesTheScreen)
{
    // 200001 x 200001 pixels with its bottom-right corner at the screen's: what the screen
    // shows of it is its bottom-right corner.
    ShownWindow shown(NRect(0, 0, 9, 9));
    auto* corner = new DrawnView(NRect(199990, 199990, 200000, 200000));
    corner->SetViewColor(red);
    shown.window->AddChild(corner);
    shown.Show();
    shown.window->Lock();
    shown.window->ResizeTo(200000, 200000);
    shown.window->MoveTo(639 - 200000, 479 - 200000);
    shown.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    auto screen = nelk::testing::ReadScreen();
    EXPECT_EQ(screen.At(639, 479), nelk::testing::PixelOf(red));
    EXPECT_EQ(screen.At(629, 469), nelk::testing::PixelOf(red));
    EXPECT_NE(screen.At(628, 468), nelk::testing::PixelOf(red));
}

// The pixels of the line from (x0, y0) to (x1, y1), walked step by step: the reference that a
// line clipped before it is walked must match.
std::set<std::pair<int, int>> WalkedLine(int x0, int y0, int x1, int y1)
{
    std::set<std::pair<int, int>> pixels;
    int dx = std::abs(x1 - x0);
    int dy = -std::abs(y1 - y0);
    int step_x = x0 < x1 ? 1 : -1;
    int step_y = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
        pixels.insert({ x0, y0 });
        if (x0 == x1 && y0 == y1)
            return pixels;
        int doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x0 += step_x;
        }
        if (doubled <= dx) {
            error += dx;
            y0 += step_y;
        }
    }
}

TEST_F(Geometry, ALineReachingFarOutsideDrawsExactlyItsVisiblePixels)
{
    constexpr int width = 40;
    constexpr int height = 30;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(-3000, 3000);
    for (int round = 0; round < 100; round++) {
        int x0 = coordinate(random), y0 = coordinate(random);
        int x1 = coordinate(random), y1 = coordinate(random);
        if (round % 4 == 0) {
            // Some lines start inside.
            x0 = round % width;
            y0 = round % height;
        }
        ShownWindow shown(NRect(0, 0, width - 1, height - 1));
        auto* view = new DrawnView(NRect(0, 0, width - 1, height - 1), [=](NView* view) {
            view->SetHighColor(black);
            view->StrokeLine(NPoint(float(x0), float(y0)), NPoint(float(x1), float(y1)));
        });
        shown.window->AddChild(view);
        shown.Show();
        auto image = nelk::testing::ReadWindow(shown.window);
        ASSERT_EQ(image.width, width);
        std::set<std::pair<int, int>> expected;
        for (auto pixel : WalkedLine(x0, y0, x1, y1)) {
            if (pixel.first >= 0 && pixel.first < width && pixel.second >= 0
                && pixel.second < height)
                expected.insert(pixel);
        }
        std::set<std::pair<int, int>> drawn;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                if (image.At(x, y) == nelk::testing::PixelOf(black))
                    drawn.insert({ x, y });
            }
        }
        ASSERT_EQ(drawn, expected)
            << "the line from (" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
    }
}

} // namespace
