/*
 * Checks where the bar puts its frames and where it docks on the screen, for different module
 * sizes. Bars are built from plain views in real frames, and the expected rectangles are exact. A
 * shown window has its own thread, so the tests lock it to read its geometry and unlock it while
 * they wait for it to settle. Screen changes and collapsing are checked through the window's top
 * left corner.
 */
#include "look/LintraThumb.h"
#include "tests/support/BarTesting.h"

#include <vector>

using namespace bar_testing;

namespace {

class Layout : public BarTest { };

struct Size {
    float width;
    float height;
};

// A shown bar holding one frame for each size, in order.
LintraWindow* BarWith(const std::vector<Size>& sizes)
{
    // The window comes back shown and unlocked. The caller locks it before looking inside and ends
    // it with Close.
    auto* window = new LintraWindow();
    for (const Size& size : sizes)
        window->AddModule(FrameAround(PlainView(size.width, size.height)));
    ShowAndSettle(window);
    return window;
}

// Counts frames from 0, so frame 1 is child 2. The result is null if that child is not a
// ModuleView. Callers hold the window's lock.
ModuleView* FrameAt(NWindow* window, int32 index)
{
    // Child 0 is the thumb.
    return dynamic_cast<ModuleView*>(window->ChildAt(index + 1));
}

TEST_F(Layout, LinesFramesUpAfterTheThumbAndSizesTheWindow)
{
    struct Case {
        const char* name;
        std::vector<Size> sizes;
        std::vector<NRect> frames;
        NRect bounds;
    };
    // Each frame starts one past the truncated right edge of its neighbour, and the tallest module
    // sets the height for all. For 31 x 15 then 20 x 25, the first ends at 15 + 31 + 8 = 54, the
    // second runs from 55 to 55 + 20 + 8 = 83, and both are 25 + 8 = 33 high. After a right edge
    // of 53.5 the next frame starts at 54.
    const Case cases[] = {
        { "one module 31 x 15", { { 31, 15 } }, { { 15, 0, 54, 23 } }, { 0, 0, 54, 23 } },
        { "31 x 15 then 20 x 25", { { 31, 15 }, { 20, 25 } },
            { { 15, 0, 54, 33 }, { 55, 0, 83, 33 } }, { 0, 0, 83, 33 } },
        { "a fractional width is kept in the frame, truncated in the next left edge",
            { { 30.5f, 15 }, { 10, 10 } }, { { 15, 0, 53.5f, 23 }, { 54, 0, 72, 23 } },
            { 0, 0, 72, 23 } },
        { "15.5 high truncates to 15", { { 10, 15 }, { 10, 15.5f } },
            { { 15, 0, 33, 23 }, { 34, 0, 52, 23 } }, { 0, 0, 52, 23 } },
        { "16.9 high truncates to 16", { { 10, 15 }, { 10, 16.9f } },
            { { 15, 0, 33, 24 }, { 34, 0, 52, 24 } }, { 0, 0, 52, 24 } },
        { "an empty module view gets a frame 8 wide", { { 0, 0 } }, { { 15, 0, 23, 8 } },
            { 0, 0, 23, 8 } },
    };
    for (const Case& c : cases) {
        LintraWindow* window = BarWith(c.sizes);
        window->Lock();
        // A wrong count stops the test here, before the loop uses a frame that is not there.
        ASSERT_EQ(window->CountChildren(), int32(c.frames.size()) + 1) << c.name;
        for (size_t i = 0; i < c.frames.size(); i++)
            EXPECT_EQ(FrameAt(window, int32(i))->Frame(), c.frames[i]) << c.name << ", frame " << i;
        EXPECT_EQ(window->Bounds(), c.bounds) << c.name << ": the window fits the frames";
        EXPECT_EQ(window->ChildAt(0)->Frame(), NRect(0, 0, 14, c.bounds.bottom))
            << c.name << ": the thumb spans the window's height";
        Close(window);
    }
}

TEST_F(Layout, CentresEachModuleViewInItsFrame)
{
    LintraWindow* window = BarWith({ { 31, 15 }, { 20, 25 } });
    window->Lock();
    // The frame is 33 high and the module 15, so (33 - 15) / 2 = 9 lies above it.
    EXPECT_EQ(FrameAt(window, 0)->hosted_view->Frame().LeftTop(), NPoint(4, 9))
        << "the shorter module sits halfway down its 33 high frame";
    EXPECT_EQ(FrameAt(window, 1)->hosted_view->Frame().LeftTop(), NPoint(4, 4))
        << "the tallest module sits at the border";
    Close(window);
}

TEST_F(Layout, RearrangeOnNoFramesGivesTheThumbAndTheBorders)
{
    auto* window = new LintraWindow();
    EXPECT_EQ(window->Bounds(), NRect(0, 0, 14, 20)) << "the window as built";
    window->Rearrange();
    // With no module the height is just the two 4 unit borders, and the width is the thumb's 14.
    EXPECT_EQ(window->Bounds(), NRect(0, 0, 14, 8));
    // The last pixel of the screen is (639, 479), so the corner lies at 639 - 14 = 625 and 479 - 8
    // = 471.
    EXPECT_EQ(window->Frame(), NRect(625, 471, 639, 479)) << "docked at the corner again";
    Close(window);
}

TEST_F(Layout, RearrangingAgainChangesNothing)
{
    // The 5.5 wide module is there so that a rounding error which grew with each pass would show.
    LintraWindow* window = BarWith({ { 31, 15 }, { 20, 25 }, { 5.5f, 3 } });
    window->Lock();
    // Reads the window, its thumb, and each frame with its module view. It must run with the
    // window locked.
    auto snapshot = [&] {
        std::vector<NRect> rects = { window->Frame(), window->ChildAt(0)->Frame() };
        for (int32 i = 0; i < 3; i++) {
            rects.push_back(FrameAt(window, i)->Frame());
            rects.push_back(FrameAt(window, i)->hosted_view->Frame());
        }
        return rects;
    };
    std::vector<NRect> before = snapshot();
    window->Rearrange();
    // The lock is released for the wait so that the window's thread can handle whatever the
    // rearranging left for it.
    window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    window->Lock();
    EXPECT_EQ(snapshot(), before);
    Close(window);
}

// Both points are the window's top left corner in screen coordinates.
struct DockCase {
    const char* name;
    std::vector<Size> sizes;
    NPoint expanded;
    NPoint collapsed;
};

// Expanded, the left edge is 639 less the bar's width, so 83 gives 556. Collapsed, it is 639 - 14
// = 625, leaving room for the thumb alone. The top is 479 less the height in both states, so 33
// gives 446.
const DockCase dock_cases_640[] = {
    { "14 x 20, no module", {}, { 625, 459 }, { 625, 459 } },
    { "54 x 23", { { 31, 15 } }, { 585, 456 }, { 625, 456 } },
    { "83 x 33", { { 31, 15 }, { 20, 25 } }, { 556, 446 }, { 625, 446 } },
};

TEST_F(Layout, DocksAtTheBottomRightCornerExpandedAndCollapsed)
{
    for (const DockCase& c : dock_cases_640) {
        // This window is never shown, so the docking is checked as a direct result of each call,
        // with nothing to wait for.
        auto* window = new LintraWindow();
        for (const Size& size : c.sizes)
            window->AddModule(FrameAround(PlainView(size.width, size.height)));
        EXPECT_EQ(window->Frame().LeftTop(), c.expanded) << c.name << ": expanded";
        window->ToggleCollapsed();
        EXPECT_EQ(window->Frame().LeftTop(), c.collapsed) << c.name << ": collapsed";
        window->ToggleCollapsed();
        EXPECT_EQ(window->Frame().LeftTop(), c.expanded) << c.name << ": two toggles return";
        Close(window);
    }
}

TEST_F(Layout, DocksAgainWhenTheScreenChanges)
{
    struct Case {
        const char* name;
        std::vector<Size> sizes;
        NPoint expanded;
        NPoint collapsed;
    };
    // The same sums on a screen whose last pixel is (799, 599): 799 - 54 = 745 and 599 - 23 = 576.
    const Case cases[] = {
        { "14 x 20", {}, { 785, 579 }, { 785, 579 } },
        { "54 x 23", { { 31, 15 } }, { 745, 576 }, { 785, 576 } },
        { "83 x 33", { { 31, 15 }, { 20, 25 } }, { 716, 566 }, { 785, 566 } },
    };
    for (const Case& c : cases) {
        // The previous case left the screen at 800 x 600, so it is set back for the bar to start
        // on the smaller one.
        nelk::testing::SetScreenSize(640, 480);
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
        LintraWindow* window = BarWith(c.sizes);
        nelk::testing::SetScreenSize(800, 600);
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
        window->Lock();
        EXPECT_EQ(window->Frame().LeftTop(), c.expanded) << c.name << ": expanded on 800 x 600";
        // Collapsing goes through a message to the thumb, child 0, so the window's own thread does
        // it once the lock is released.
        window->PostMessage(toggle_message, window->ChildAt(0));
        window->Unlock();
        // The screen is already 800 x 600, so it goes to the smaller size and back to make real
        // changes while the toggle is handled.
        nelk::testing::SetScreenSize(640, 480);
        nelk::testing::SetScreenSize(800, 600);
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
        window->Lock();
        EXPECT_EQ(window->Frame().LeftTop(), c.collapsed) << c.name << ": collapsed on 800 x 600";
        Close(window);
    }
}

} // namespace
