/*
 * Checks the bar's thumb by its pixels and its geometry: the two button faces, the squares they
 * are drawn on, the bevel, and what a click or a toggle message does. Pixels are read back from a
 * shown window and turned into rows of digits, one digit for each palette field, then compared
 * with maps written out by hand. Tests that click or post a message wait until the kit is idle
 * before they look at the result, and hold the window's lock while they read its frame.
 */
#include "look/LintraThumb.h"
#include "look/ShadePalette.h"
#include "tests/support/BarTesting.h"

using namespace bar_testing;

namespace {

class Thumb : public BarTest { };

// Digits as the faces are written down: the fields of ShadePalette in order.
Legend Digits()
{
    return { { '0', thumb_shades->base }, { '1', thumb_shades->dark },
        { '2', thumb_shades->darker }, { '3', thumb_shades->light },
        { '4', thumb_shades->lighter } };
}

// A thumb that draws nothing but one face on the square (1, 1, 8, 8).
class FaceView : public LintraThumb {
public:
    explicit FaceView(bool pressed)
        : pressed(pressed)
    {
        ResizeTo(10, 10);
    }
    // Attaching a plain LintraThumb stretches it to the window's height and adds its button, which
    // would cover the face. Left empty, the view keeps its 10 x 10 size and has no child.
    void AttachedToWindow() override { }
    void Draw(NRect) override
    {
        if (pressed)
            DrawPressedFace(NRect(1, 1, 8, 8));
        else
            DrawRaisedFace(NRect(1, 1, 8, 8));
    }

private:
    bool pressed;
};

std::vector<std::string> FaceOnScreen(bool pressed)
{
    auto* window = new NWindow(NRect(0, 0, 10, 10), nullptr, N_BORDERED_WINDOW, 0);
    window->AddChild(new FaceView(pressed));
    ShowAndSettle(window);
    // A rectangle includes its right and bottom edges, so (1, 1, 8, 8) is 8 pixels a side and the
    // map starts at (1, 1).
    auto map = MapOf(nelk::testing::ReadWindow(window), 1, 1, 8, 8, Digits());
    Close(window);
    return map;
}

TEST_F(Thumb, RaisedAndPressedFacesOnAnEightPixelSquare)
{
    // The inner bevel tells the faces apart: raised has 3 at its top and left and 1 at its bottom
    // and right, pressed has them the other way round. The base colour fills 2 x 2 pixels when
    // raised and 4 x 4 when pressed.
    EXPECT_TRUE(MapMatches(FaceOnScreen(false),
        {
            "22222222",
            "24444444",
            "24333324",
            "24300124",
            "24300124",
            "24311124",
            "24222224",
            "24444444",
        }))
        << "raised";
    EXPECT_TRUE(MapMatches(FaceOnScreen(true),
        {
            "22222224",
            "21111134",
            "21000034",
            "21000034",
            "21000034",
            "21000034",
            "23333334",
            "44444444",
        }))
        << "pressed";
}

TEST_F(Thumb, ButtonSquaresFollowTheWidthInFloatingPoint)
{
    struct Case {
        float width;
        NRect button;
        NRect large;
        NRect small;
    };
    // The button spans 3 to the whole part of the width less 3, so 14.9 gives the same squares as
    // 14. The other two squares are relative to the button: with side s, the large one runs from s
    // / 4 - 1 to s and the small one from 0 to s / 2 + 0.5. Width 13 has s = 7, hence 0.75 to 7
    // and 0 to 4.
    const Case cases[] = {
        { 14, { 3, 3, 11, 11 }, { 1, 1, 8, 8 }, { 0, 0, 4.5f, 4.5f } },
        { 13, { 3, 3, 10, 10 }, { 0.75f, 0.75f, 7, 7 }, { 0, 0, 4, 4 } },
        { 20, { 3, 3, 17, 17 }, { 2.5f, 2.5f, 14, 14 }, { 0, 0, 7.5f, 7.5f } },
        { 14.9f, { 3, 3, 11, 11 }, { 1, 1, 8, 8 }, { 0, 0, 4.5f, 4.5f } },
    };
    for (const Case& c : cases) {
        ThumbSquares squares = SquaresForThumb(c.width);
        EXPECT_EQ(squares.button, c.button) << "width " << c.width;
        EXPECT_EQ(squares.large, c.large) << "width " << c.width;
        EXPECT_EQ(squares.small, c.small) << "width " << c.width;
    }
}

TEST_F(Thumb, AttachingSizesTheThumbAndPlacesTheButtonWithABevelAtEachWidth)
{
    const struct {
        float width;
        NRect button;
        // The column where the right bevel line shows. A width of 14.9 puts it at 15, although the
        // button is placed as for 14.
        int32 right_pixel;
    } cases[] = { { 14, { 3, 3, 11, 11 }, 14 }, { 13, { 3, 3, 10, 10 }, 13 },
        { 20, { 3, 3, 17, 17 }, 20 }, { 14.9f, { 3, 3, 11, 11 }, 15 } };
    for (const auto& c : cases) {
        auto* window = new NWindow(NRect(0, 0, 24, 20), nullptr, N_BORDERED_WINDOW, 0);
        auto* thumb = new LintraThumb();
        // The width has to be set before the thumb is attached, as the button is placed from it
        // then. The height of 0 shows that attaching supplies the 20.
        thumb->ResizeTo(c.width, 0);
        window->AddChild(thumb);
        EXPECT_EQ(thumb->Bounds(), NRect(0, 0, c.width, 20))
            << c.width << ": as tall as the window";
        ASSERT_EQ(thumb->CountChildren(), 1) << c.width;
        EXPECT_NE(dynamic_cast<NPictureButton*>(thumb->ChildAt(0)), nullptr);
        EXPECT_EQ(thumb->ChildAt(0)->Frame(), c.button) << "width " << c.width;
        ShowAndSettle(window);

        auto image = nelk::testing::ReadWindow(window);
        Legend legend = Digits();
        auto at = [&](int32 x, int32 y) { return MapOf(image, x, y, 1, 1, legend)[0][0]; };
        int32 right = c.right_pixel;
        // The light lines win the top right and bottom left corners, so only the bottom right one
        // is dark. The point (2, 15) is left of the button, which starts at x = 3, and shows the
        // plain base colour.
        std::string edges = { at(0, 0), at(right, 0), at(0, 20), at(right, 20), at(0, 10),
            at(right, 10), at(2, 0), at(2, 20), at(2, 15) };
        EXPECT_EQ(edges, "444141410") << "width " << c.width
                                      << ": corners, left and right edge, top and bottom edge, "
                                         "inside";
        Close(window);
    }
}

// The thumb of a bar without modules, the button showing its raised picture: the small
// square's face over the large one's. The button's own background shows at '.'.
const std::vector<std::string> raised_thumb = {
    "444444444444444",
    "400000000000001",
    "400000000000001",
    "400222222...001",
    "400244444222001",
    "400243324444001",
    "400243124324001",
    "400242224124001",
    "400244444124001",
    "400.24311124001",
    "400.24222224001",
    "400.24444444001",
    "400000000000001",
    "400000000000001",
    "400000000000001",
    "400000000000001",
    "400000000000001",
    "400000000000001",
    "400000000000001",
    "400000000000001",
    "411111111111111",
};

// The button's 9 x 9 pixels. The small square, ending at 4.5, covers pixels 0 to 5 and lies over
// the large one at 1 to 8; the corners that neither reaches stay '.'.
const std::vector<std::string> pressed_button = {
    "222224...",
    "211134224",
    "210034134",
    "210034034",
    "233334034",
    "444444034",
    ".21000034",
    ".23333334",
    ".44444444",
};

std::vector<std::string> Rows(
    const std::vector<std::string>& rows, size_t top, size_t left, size_t count)
{
    std::vector<std::string> part;
    for (size_t y = top; y < top + count; y++)
        part.push_back(rows[y].substr(left, count));
    return part;
}

TEST_F(Thumb, DrawsItsBevelAndTheRaisedButton)
{
    auto* window = new LintraWindow();
    ShowAndSettle(window);
    EXPECT_TRUE(
        MapMatches(MapOf(nelk::testing::ReadWindow(window), 0, 0, 15, 21, Digits()), raised_thumb));
    window->Lock();
    Close(window);
}

TEST_F(Thumb, AClickShowsThePressedFaceWhileHeldAndTogglesOnceOnRelease)
{
    auto* window = new LintraWindow();
    window->AddModule(FrameAround(PlainView(31, 15)));
    ShowAndSettle(window);
    window->Lock();
    // The module's frame is 31 + 8 wide and 15 + 8 high and starts at x = 15, so the bar spans 54
    // x 23. Against the screen's last pixel (639, 479) that puts its corner at (585, 456).
    ASSERT_EQ(window->Frame().LeftTop(), NPoint(585, 456));
    window->Unlock();
    // The middle of the button, window (7, 7).
    const NPoint expanded_button(592, 463);
    // Collapsed, the bar's left edge is at 639 - 14 = 625, so the same button is now at 625 + 7.
    const NPoint collapsed_button(632, 463);

    nelk::testing::PressPointer(expanded_button);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_TRUE(
        MapMatches(MapOf(nelk::testing::ReadWindow(window), 3, 3, 9, 9, Digits()), pressed_button))
        << "held down";
    window->Lock();
    EXPECT_EQ(window->Frame().LeftTop(), NPoint(585, 456)) << "a press alone toggles nothing";
    window->Unlock();

    nelk::testing::ReleasePointer(expanded_button);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    // The map is in window coordinates, so the button is still at (3, 3) although the bar has
    // moved.
    EXPECT_TRUE(MapMatches(MapOf(nelk::testing::ReadWindow(window), 3, 3, 9, 9, Digits()),
        Rows(raised_thumb, 3, 3, 9)))
        << "released";
    window->Lock();
    EXPECT_EQ(window->Frame().LeftTop(), NPoint(625, 456)) << "one click collapses";
    window->Unlock();

    nelk::testing::ClickPointer(collapsed_button);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    window->Lock();
    EXPECT_EQ(window->Frame().LeftTop(), NPoint(585, 456)) << "the next click expands";
    Close(window);
}

TEST_F(Thumb, TheToggleMessageDoesNothingOutsideTheBar)
{
    auto* window = new NWindow(NRect(0, 0, 20, 20), nullptr, N_BORDERED_WINDOW, 0);
    // Away from the screen's edges, a move to the bar's corner or to its collapsed place would
    // show in the frame.
    window->MoveTo(100, 100);
    auto* thumb = new LintraThumb();
    window->AddChild(thumb);
    ShowAndSettle(window);
    window->Lock();
    window->PostMessage(toggle_message, thumb);
    window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    window->Lock();
    EXPECT_EQ(window->Frame(), NRect(100, 100, 120, 120));
    Close(window);
}

} // namespace
