// Drawing at a scale: every logical pixel a block of device pixels, against hand-drawn maps,
// and the scale-1 path as it was.
#include "tests/support/KitWindows.h"

#include "display/Pixels.h"
#include "tests/support/PointerLog.h"

#include <nelk/screen.h>

using namespace window_testing;

namespace {

// One scene of every primitive the kit draws, but text: fills with and without a pattern,
// lines of several slopes, clipped and at fractional places, rectangles given inverted, a
// child clipped by its parent, a picture replayed at an offset, and, once shown, a redraw of
// part of it: the backdrop's second blue line shows only where it was invalidated.
struct Scene {
    NView* backdrop = nullptr;
    bool second_line = false;
};

void DrawScene(NWindow* window, Scene* scene)
{
    auto* backdrop = new DrawnView(NRect(0, 0, 31, 17), [scene](NView* view) {
        if (scene->second_line) {
            view->SetHighColor(blue);
            view->StrokeLine(NPoint(0, 2), NPoint(31, 6));
        }
        view->SetHighColor(black);
        view->StrokeLine(NPoint(0, 17), NPoint(31, 0));
        view->StrokeLine(NPoint(2.5, 1), NPoint(9.4, 3.6));
        view->SetHighColor(red);
        view->SetLowColor(blue);
        view->FillRect(NRect(20, 12, 29, 15), N_MIXED_COLORS);
        view->StrokeRect(NRect(14.5, 15, 4, 9.5));
    });
    backdrop->SetViewColor(white);
    window->AddChild(backdrop);
    scene->backdrop = backdrop;

    auto* parent = new DrawnView(NRect(18.5, 1, 28, 8));
    parent->SetViewColor(blue);
    auto* child = new DrawnView(NRect(3, 2, 14, 12), [](NView* view) {
        view->SetHighColor(black);
        view->StrokeLine(NPoint(0, 0), NPoint(9, 3));
        view->StrokeLine(NPoint(1, 5), NPoint(1, -4));
    });
    child->SetViewColor(red);
    parent->AddChild(child);
    window->AddChild(parent);

    auto* replaying = new DrawnView(NRect(1, 10, 12, 16), [](NView* view) {
        NPicture picture;
        view->BeginPicture(&picture);
        view->SetHighColor(blue);
        view->FillRect(NRect(0, 0, 3, 2));
        view->SetHighColor(black);
        view->StrokeRect(NRect(1, 1, 6, 5));
        view->StrokeLine(NPoint(0, 5), NPoint(5, 0));
        view->EndPicture();
        view->DrawPicture(&picture, NPoint(2.5, 0.5));
    });
    replaying->SetViewColor(white);
    window->AddChild(replaying);
}

// What the scene drew before the kit knew of scales, pixel for pixel.
const std::string scene_at_one = Rows({
    "...............................#",
    "...#...............bbbbbbbbbb##.",
    "....##.............bbbbbbbbbb...",
    "......##bbbb.......bbb##rrrrr...",
    "........##..b......bbbr####rr...",
    "...................bbbr#rrr##...",
    "...................bbbr#rrrrr...",
    "..................#bbbr#rrrrr...",
    "................##.bbbr#rrrrr...",
    "..............##................",
    ".............rrr................",
    "....bbbb.#.....r................",
    "....b######....r....rbrbrbrbrb..",
    "....b#b#..#....r....brbrbrbrbr..",
    ".....##...#....r....rbrbrbrbrb..",
    ".....#....#..rrr....brbrbrbrbr..",
    "....#######.....................",
    "#...............................",
});

TEST_F(Offscreen, AtScaleOneEveryPrimitiveDrawsThePixelsItAlwaysDrew)
{
    ShownWindow shown(NRect(0, 0, 31, 17));
    Scene scene;
    DrawScene(shown.window, &scene);
    shown.Show();
    shown.window->Lock();
    scene.second_line = true;
    scene.backdrop->Invalidate(NRect(5.5, 0, 12.4, 5));
    shown.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    auto image = nelk::testing::ReadWindow(shown.window);
    ASSERT_EQ(image.width, 32) << "at scale 1 the framebuffer is the window's own size";
    ASSERT_EQ(image.height, 18);
    EXPECT_EQ(CharacterMap(image, basic_legend), scene_at_one);
}

} // namespace

using nelk::display::PixelRect;
using nelk::display::Scale;

constexpr Scale one = Scale::Whole(1);
constexpr Scale two = Scale::Whole(2);
constexpr Scale three = Scale::Whole(3);
constexpr Scale one_and_a_half = Scale::Of(180);

// Where each logical pixel begins on the device, and back: at a whole scale n, pixel p is the
// n device pixels from n p; at 1.5 the blocks are 2, 1, 2, 1 wide from pixel 0 on (edges 0, 2,
// 3, 5, 6 for 0 to 4; -1 begins at -1, -2 at -3), and every device pixel belongs to the
// logical pixel whose block holds it.
TEST(ScaleRule, EveryLogicalPixelIsABlockOfDevicePixels)
{
    struct Case {
        Scale scale;
        std::vector<int32> edges; // of logical pixels -2 to 4
    };
    const Case cases[] = {
        { one, { -2, -1, 0, 1, 2, 3, 4 } },
        { two, { -4, -2, 0, 2, 4, 6, 8 } },
        { three, { -6, -3, 0, 3, 6, 9, 12 } },
        { one_and_a_half, { -3, -1, 0, 2, 3, 5, 6 } },
    };
    for (const Case& c : cases) {
        std::vector<int32> edges;
        for (int32 p = -2; p <= 4; p++)
            edges.push_back(c.scale.Edge(p));
        EXPECT_EQ(edges, c.edges) << "the edges at scale " << c.scale.Factor();
        for (int32 p = -2; p < 4; p++) {
            for (int32 d = c.scale.Edge(p); d < c.scale.Edge(p + 1); d++)
                EXPECT_EQ(c.scale.LogicalPixel(d), p)
                    << "device pixel " << d << " at scale " << c.scale.Factor();
        }
    }
    EXPECT_EQ(Scale::Whole(0), one) << "a scale below 1 is 1";
    EXPECT_EQ(Scale::Whole(20), Scale::Whole(8)) << "a scale above 8 is 8";
    EXPECT_EQ(Scale::Of(100), one);
    EXPECT_EQ(one_and_a_half.Ceiling(), 2);
    EXPECT_EQ(two.Edge(int64(1) << 40), INT32_MAX) << "edges stay in 32 bits";
}

// A screen's logical frame is the logical pixels that lie wholly on it; the rectangles that
// cover device pixels take every logical pixel they touch.
TEST(ScaleRule, RectanglesBetweenLogicalAndDevicePixels)
{
    EXPECT_EQ(two.Device(PixelRect { 1, 2, 4, 3 }), (PixelRect { 2, 4, 8, 6 }));
    EXPECT_EQ(two.Logical(PixelRect { 3, 4, 8, 7 }), (PixelRect { 1, 2, 4, 4 }));
    EXPECT_EQ(two.Logical(PixelRect {}), PixelRect {});
    EXPECT_EQ(two.Inside(PixelRect { 0, 0, 1281, 800 }), (PixelRect { 0, 0, 640, 400 }))
        << "an odd device column is no logical pixel";
    EXPECT_EQ(two.Inside(PixelRect { 1921, 0, 3841, 1080 }), (PixelRect { 961, 0, 1920, 540 }))
        << "a monitor that starts on an odd column starts on the next logical pixel";
    EXPECT_EQ(one_and_a_half.Inside(PixelRect { 0, 0, 640, 480 }), (PixelRect { 0, 0, 426, 320 }));
    EXPECT_EQ(two.Inside(PixelRect { 0, 0, 1, 1 }), PixelRect {});
    EXPECT_EQ(one.Inside(PixelRect { 3, 4, 640, 480 }), (PixelRect { 3, 4, 640, 480 }));
}

// The offscreen screen at a scale for one test, and at 1 again after it.
class Scaled : public Offscreen {
protected:
    void SetScale(float scale)
    {
        nelk::testing::SetScreenScale(scale);
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    }
    void TearDown() override
    {
        nelk::testing::SetScreenScale(1);
        EXPECT_TRUE(nelk::testing::WaitUntilIdle());
    }
};

// The map with each character an n x n block.
std::string Blocks(const std::string& map, int n)
{
    std::string blocks;
    size_t start = 0;
    while (start < map.size()) {
        size_t end = map.find('\n', start);
        std::string row;
        for (size_t i = start; i < end; i++)
            row.append(size_t(n), map[i]);
        for (int i = 0; i < n; i++)
            (blocks += row) += '\n';
        start = end + 1;
    }
    return blocks;
}

struct BlockCase {
    const char* what;
    std::function<void(NView*)> draw;
    std::string at_one; // the 8 x 6 window at scale 1, drawn by hand
};

const BlockCase block_cases[] = {
    { "a two-ring bevel, dark below and right, light above and left",
        [](NView* view) {
            NRect r = view->Bounds();
            for (int ring = 0; ring < 2; ring++) {
                view->SetHighColor(black);
                view->StrokeLine(NPoint(r.left, r.bottom), NPoint(r.right, r.bottom));
                view->StrokeLine(NPoint(r.right, r.top), NPoint(r.right, r.bottom));
                view->SetHighColor(red);
                view->StrokeLine(NPoint(r.left, r.top), NPoint(r.right, r.top));
                view->StrokeLine(NPoint(r.left, r.top), NPoint(r.left, r.bottom));
                r.InsetBy(1, 1);
            }
        },
        Rows({ "rrrrrrrr", "rrrrrrr#", "rr....##", "rr....##", "rr######", "r#######" }) },
    { "a shallow line steps where it does at scale 1",
        [](NView* view) { view->StrokeLine(NPoint(0, 1), NPoint(5, 3)); },
        Rows({ "........", "##......", "..##....", "....##..", "........", "........" }) },
    { "a rectangle's edges", [](NView* view) { view->StrokeRect(NRect(1, 1, 6, 4)); },
        Rows({ "........", ".######.", ".#....#.", ".#....#.", ".######.", "........" }) },
    { "a coordinate halfway between logical pixels goes to the right and lower one",
        [](NView* view) { view->FillRect(NRect(0.5, 0.5, 2.5, 2.5)); },
        Rows({ "........", ".###....", ".###....", ".###....", "........", "........" }) },
    { "a pattern's bit is a logical pixel",
        [](NView* view) {
            view->SetLowColor(blue);
            view->FillRect(NRect(0, 0, 5, 1), N_MIXED_COLORS);
        },
        Rows({ "#b#b#b..", "b#b#b#..", "........", "........", "........", "........" }) },
    { "drawing outside the view is clipped at its edge",
        [](NView* view) { view->FillRect(NRect(-10, 4, 100, 100)); },
        Rows({ "........", "........", "........", "........", "########", "########" }) },
    { "a picture replays at an offset",
        [](NView* view) {
            NPicture picture;
            view->BeginPicture(&picture);
            view->SetHighColor(red);
            view->FillRect(NRect(0, 0, 1, 1));
            view->SetHighColor(black);
            view->StrokeLine(NPoint(2, 0), NPoint(4, 2));
            view->EndPicture();
            view->DrawPicture(&picture, NPoint(2, 2));
        },
        Rows({ "........", "........", "..rr#...", "..rr.#..", "......#.", "........" }) },
};

class Blocked : public Scaled, public ::testing::WithParamInterface<int> { };

TEST_P(Blocked, EveryLogicalPixelIsABlockOfScaleByScaleDevicePixels)
{
    const int scale = GetParam();
    SetScale(float(scale));
    for (const BlockCase& c : block_cases) {
        ShownWindow shown(NRect(0, 0, 7, 5));
        auto* view = new DrawnView(NRect(0, 0, 7, 5), [&c](NView* view) {
            view->SetHighColor(black);
            c.draw(view);
        });
        view->SetViewColor(white);
        shown.window->AddChild(view);
        shown.Show();
        EXPECT_EQ(shown.window->Bounds(), NRect(0, 0, 7, 5)) << "the bounds stay logical";
        auto image = nelk::testing::ReadWindow(shown.window);
        ASSERT_EQ(image.width, 8 * scale) << c.what;
        ASSERT_EQ(image.height, 6 * scale) << c.what;
        EXPECT_EQ(CharacterMap(image, basic_legend), Blocks(c.at_one, scale)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, Blocked, ::testing::Values(1, 2, 3),
    [](const auto& info) { return "Scale" + std::to_string(info.param); });

TEST_F(Scaled, AtOneAndAHalfLogicalPixelsAreBlocksOfOneAndTwoDevicePixelsInTurn)
{
    SetScale(1.5f);
    ShownWindow shown(NRect(0, 0, 3, 2));
    auto* view = new DrawnView(NRect(0, 0, 3, 2), [](NView* view) {
        view->SetHighColor(black);
        view->StrokeRect(view->Bounds());
    });
    view->SetViewColor(white);
    shown.window->AddChild(view);
    shown.Show();
    // Logical columns 0 to 3 are device columns 0-1, 2, 3-4 and 5; rows 0 to 2 are 0-1, 2, 3-4.
    EXPECT_EQ(CharacterMap(nelk::testing::ReadWindow(shown.window), basic_legend),
        Rows({ "######", "######", "##...#", "######", "######" }));
}

// A view that keeps where its presses landed.
class Pressed : public DrawnView {
public:
    using DrawnView::DrawnView;
    void MouseDown(NPoint where) override { presses.push_back(where); }
    std::vector<NPoint> presses;
};

// The screen's size and the pointer's points are device pixels; a program sees logical ones:
// the screen's frame, its window's place and the points of its presses.
TEST_F(Scaled, AProgramSeesLogicalPixelsOfADeviceScreen)
{
    nelk::testing::SetScreenSize(641, 480);
    SetScale(2);
    NScreen screen;
    EXPECT_EQ(screen.Frame(), NRect(0, 0, 319, 239)) << "the logical pixels that fit wholly";
    EXPECT_EQ(screen.Scale(), 2.0f);
    ShownWindow shown(NRect(100, 50, 119, 59));
    auto* view = new Pressed(NRect(10, 0, 19, 9));
    view->SetViewColor(red);
    shown.window->AddChild(view);
    shown.Show();
    auto pixels = nelk::testing::ReadScreen();
    ASSERT_EQ(pixels.width, 641);
    EXPECT_EQ(pixels.At(220, 100), nelk::testing::PixelOf(red)) << "the view's top-left pixel";
    EXPECT_EQ(pixels.At(239, 119), nelk::testing::PixelOf(red)) << "its bottom-right one";
    EXPECT_NE(pixels.At(219, 100), nelk::testing::PixelOf(red));
    EXPECT_NE(pixels.At(240, 120), nelk::testing::PixelOf(red));
    // Device (221, 105) is in the window's logical pixel (10, 2), the view's (0, 2).
    nelk::testing::ClickPointer(NPoint(221, 105));
    nelk::testing::ClickPointer(NPoint(239, 119));
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    shown.window->Lock();
    EXPECT_EQ(view->presses, (std::vector<NPoint> { NPoint(0, 2), NPoint(9, 9) }));
    shown.window->Unlock();
}

// The wheel and the buttons, at device points, come to the view under the point as logical
// ones: device (203, 106) is logical (101, 53), the right view's (1, 3).
TEST_F(Scaled, TheWheelAndTheButtonsAtAScaleSpeakOfLogicalPoints)
{
    SetScale(2);
    ShownWindow shown(NRect(80, 50, 119, 59));
    auto* left = new pointer_testing::PointerLog(NRect(0, 0, 19, 9));
    auto* right = new pointer_testing::PointerLog(NRect(20, 0, 39, 9));
    shown.window->AddChild(left);
    shown.window->AddChild(right);
    shown.Show();
    nelk::testing::ScrollPointer(NPoint(203, 106), 0, 1);
    nelk::testing::ClickPointer(NPoint(203, 106));
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(right->Lines(),
        (std::vector<std::string> { "wheel 1,3 dx 0 dy 1", "down 1,3 buttons 1 button 1 clicks 1",
            "up 1,3 buttons 0 button 1" }));
    EXPECT_EQ(left->Lines(), std::vector<std::string> {});
}

class ScaleWatcher : public NWindow {
public:
    ScaleWatcher()
        : NWindow(NRect(0, 0, 3, 3), "scale", N_BORDERED_WINDOW, 0)
    {
    }
    void ScreenChanged(NRect frame, color_space) override { frames.push_back(frame); }
    std::vector<NRect> frames;
};

// A window shown at one scale keeps its logical size and draws all of itself again at the
// next, and its program hears of the new frame.
TEST_F(Scaled, AChangeOfScaleRedrawsAWindowAtTheNewScale)
{
    auto* window = new ScaleWatcher;
    auto* view = new DrawnView(NRect(0, 0, 3, 3), [](NView* view) {
        view->SetHighColor(black);
        view->StrokeLine(NPoint(0, 0), NPoint(3, 3));
    });
    view->SetViewColor(white);
    window->AddChild(view);
    window->Show();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    const std::string diagonal = Rows({ "#...", ".#..", "..#.", "...#" });
    EXPECT_EQ(CharacterMap(nelk::testing::ReadWindow(window), basic_legend), diagonal);
    SetScale(2);
    EXPECT_EQ(CharacterMap(nelk::testing::ReadWindow(window), basic_legend), Blocks(diagonal, 2));
    SetScale(1);
    EXPECT_EQ(CharacterMap(nelk::testing::ReadWindow(window), basic_legend), diagonal);
    window->Lock();
    EXPECT_EQ(
        window->frames, (std::vector<NRect> { NRect(0, 0, 319, 239), NRect(0, 0, 639, 479) }));
    EXPECT_EQ(window->Bounds(), NRect(0, 0, 3, 3));
    window->Quit();
}

// The framebuffer's bounds are device pixels: a window half as wide at scale 2 is as vast.
TEST_F(Scaled, AVastWindowAtAScaleHoldsAtMostAsManyDevicePixels)
{
    SetScale(2);
    ShownWindow shown(NRect(0, 0, 9, 9));
    auto* corner = new DrawnView(NRect(99990, 29, 100000, 39));
    corner->SetViewColor(red);
    shown.window->AddChild(corner);
    shown.Show();
    shown.window->Lock();
    shown.window->ResizeTo(100000, 39);
    shown.window->MoveTo(319 - 100000, 200);
    shown.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    auto image = nelk::testing::ReadWindow(shown.window);
    EXPECT_LE(image.width, 16384) << "a framebuffer side is bounded in device pixels";
    auto screen = nelk::testing::ReadScreen();
    EXPECT_EQ(screen.At(639, 479), nelk::testing::PixelOf(red))
        << "the window's part on the screen is drawn, its right end at the screen's";
    EXPECT_EQ(screen.At(618, 458), nelk::testing::PixelOf(red));
    EXPECT_NE(screen.At(617, 457), nelk::testing::PixelOf(red));
}
