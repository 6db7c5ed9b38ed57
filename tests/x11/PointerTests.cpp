// The pointer on a real X server, driven through XTest: buttons 1 to 7 as a view hears them,
// and tooltips as the server sees them, on the test clock.
#include "KitFixture.h"
#include "interface/ToolTip.h"
#include "tests/support/PointerLog.h"

#include <nelk/testing/clock.h>

#include <unistd.h>

namespace {

using namespace x11test;
using nelk::testing::PixelOf;
using pointer_testing::PointerLog;

using X11Pointer = KitOnX;

TEST_F(X11Pointer, ButtonsOneToThreeAreButtonsAndFourToSevenTheWheel)
{
    // The window is 100 x 50 at (100, 100), and the log view covers all of it, so every event
    // aimed at the window lands in the log.
    ShownWindow shown(NRect(100, 100, 199, 149));
    auto* log = new PointerLog(NRect(0, 0, 99, 49));
    shown.window->AddChild(log);
    shown.window->Show();
    ASSERT_NE(client->WaitForMappedWindow(getpid()), XCB_NONE) << "the window was never mapped";
    // Root coordinates: less the window's origin at (100, 100), this is the 10,20 in every
    // expected line.
    client->MovePointer(110, 120);
    // Buttons 1 to 3 log two lines each and 4 to 7 one each, ten in all. X counts the middle
    // button as 2 and the right as 3, while the log shows them as the bits 4 and 2.
    for (int button = 1; button <= 7; button++) {
        client->PressButton(button);
        client->ReleaseButton(button);
    }
    ASSERT_TRUE(Settle());
    EXPECT_EQ(log->Lines(),
        (std::vector<std::string> {
            "down 10,20 buttons 1 button 1 clicks 1", "up 10,20 buttons 0 button 1",
            "down 10,20 buttons 4 button 4 clicks 1", // 2, the middle one: tertiary
            "up 10,20 buttons 0 button 4",
            "down 10,20 buttons 2 button 2 clicks 1", // 3, the right one: secondary
            "up 10,20 buttons 0 button 2",
            "wheel 10,20 dx 0 dy -1", // 4: up
            "wheel 10,20 dx 0 dy 1", // 5: down
            "wheel 10,20 dx -1 dy 0", // 6: left
            "wheel 10,20 dx 1 dy 0", // 7: right
        }))
        << "a button's release is no step of the wheel, and a step no click";
}

// The process's tooltip window, waited for until it is (or is not) viewable.
xcb_window_t WaitForToolTip(XClient& client, bool shown)
{
    // Real time, not the test clock: the server maps and unmaps windows at its own pace, whatever
    // the test clock says.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        xcb_window_t window = client.OverrideRedirectWindow(getpid());
        // On a timeout the last answer is returned as it is, so the caller must check it: XCB_NONE
        // if a tooltip never came, the lingering window if it never went.
        if ((window != XCB_NONE) == shown || std::chrono::steady_clock::now() > deadline)
            return window;
        client.Sync();
    }
}

// Two clocks are at work: the tooltip's delay runs on the test clock and moves only with
// Advance(), while the server's side is waited for in real time.
TEST_F(X11Pointer, ATooltipIsAnOverrideRedirectTooltipWindowAboveThePointerAfterTheRest)
{
    nelk::testing::TestClock clock;
    ASSERT_EQ(clock.InitCheck(), N_OK);
    ShownWindow shown(NRect(400, 440, 639, 479));
    auto* host = new DrawnView(NRect(0, 0, 239, 39), nullptr);
    host->SetToolTip("Hello");
    shown.window->AddChild(host);
    shown.window->Show();
    ASSERT_NE(client->WaitForMappedWindow(getpid()), XCB_NONE) << "the window was never mapped";

    client->MovePointer(420, 460);
    ASSERT_TRUE(Settle());
    // One unit short of the delay, so that the single unit added below reaches it exactly and pins
    // the boundary from both sides.
    ASSERT_EQ(clock.Advance(N_TOOLTIP_DELAY - 1), N_OK);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(client->OverrideRedirectWindow(getpid()), XCB_NONE) << "too soon";
    ASSERT_EQ(clock.Advance(1), N_OK);
    xcb_window_t tooltip = WaitForToolTip(*client, true);
    ASSERT_NE(tooltip, XCB_NONE) << "no override-redirect window was mapped after the rest";
    EXPECT_EQ(client->AtomNames(client->Property32(tooltip, "_NET_WM_WINDOW_TYPE")),
        std::vector<std::string> { "_NET_WM_WINDOW_TYPE_TOOLTIP" });
    // WM_HINTS is nine 32-bit values, the flags first and the input field second, hence index 1.
    std::vector<uint32_t> wm_hints = client->Property32(tooltip, "WM_HINTS");
    ASSERT_EQ(wm_hints.size(), 9u);
    EXPECT_EQ(wm_hints[1], 0u) << "it takes no focus";
    Geometry place = client->GeometryOf(tooltip);
    EXPECT_EQ(place.x, 420) << "its left edge at the pointer's column";
    // The last row is y + height - 1, here 460 - 4 = 456.
    EXPECT_EQ(place.y + place.height - 1, 456) << "its bottom four rows above the pointer";
    EXPECT_GT(place.width, 20);
    // Row by row: two edge pixels on top, then one of edge and one of paper, which shows an edge
    // one pixel thick.
    std::vector<uint32_t> corner
        = { PixelOf(nelk::detail::tooltip_edge), PixelOf(nelk::detail::tooltip_edge),
              PixelOf(nelk::detail::tooltip_edge), PixelOf(nelk::detail::tooltip_paper) };
    EXPECT_TRUE(client->WaitForPixels(tooltip, { 0, 0, 2, 2 }, corner))
        << "its edge and its paper never showed";

    // Outside the window, which begins at (400, 440).
    client->MovePointer(10, 10);
    EXPECT_EQ(WaitForToolTip(*client, false), XCB_NONE) << "it stayed after the pointer left";
    // Inside the host again but at another spot; the rest starts anew and needs the whole delay.
    client->MovePointer(425, 462);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(clock.Advance(N_TOOLTIP_DELAY), N_OK);
    ASSERT_NE(WaitForToolTip(*client, true), XCB_NONE) << "a second rest showed nothing";
    // The pointer stays where it is, so only the press can take the tooltip down.
    client->PressButton(1);
    EXPECT_EQ(WaitForToolTip(*client, false), XCB_NONE) << "it stayed after a press";
    client->ReleaseButton(1);
}

} // namespace
