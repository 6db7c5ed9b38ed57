// The pointer's buttons, clicks and wheel as a view's hooks see them, on the offscreen display.
#include "Support.h"
#include "tests/support/PointerLog.h"

#include <nelk/testing/clock.h>

namespace {

using nelk::testing::TestClock;

using pointer_testing::PointerLog;

// The three values are single bits, 1, 2 and 4 in the lines expected below, so a set of held
// buttons is their sum: primary with secondary reads as buttons 3.
constexpr uint32 primary = N_PRIMARY_MOUSE_BUTTON;
constexpr uint32 secondary = N_SECONDARY_MOUSE_BUTTON;
constexpr uint32 tertiary = N_TERTIARY_MOUSE_BUTTON;

TEST_F(Offscreen, EachButtonReachesTheHooksWithTheButtonsHeld)
{
    // The window's corner is at 100,100 and the view fills it from 0,0, so a screen point less 100
    // each way is the view's point: 103,104 is logged as 3,4.
    ShownWindow shown(NRect(100, 100, 139, 119));
    auto* log = new PointerLog(NRect(0, 0, 39, 19));
    shown.window->AddChild(log);
    shown.Show();
    using nelk::testing::PressPointer;
    using nelk::testing::ReleasePointer;
    // The two presses overlap on purpose. The held set goes 2, 3, 1, 0, and the primary press
    // still counts as click 1 though it follows another at the same place, since the button
    // differs.
    PressPointer(NPoint(103, 104), secondary);
    PressPointer(NPoint(103, 104), primary);
    ReleasePointer(NPoint(105, 104), secondary);
    ReleasePointer(NPoint(105, 104), primary);
    nelk::testing::ClickPointer(NPoint(110, 110), tertiary);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(log->Lines(),
        (std::vector<std::string> { "down 3,4 buttons 2 button 2 clicks 1",
            "down 3,4 buttons 3 button 1 clicks 1", "up 5,4 buttons 1 button 2",
            "up 5,4 buttons 0 button 1", "down 10,10 buttons 4 button 4 clicks 1",
            "up 10,10 buttons 0 button 4" }))
        << "a press's buttons hold the one pressed, a release's lack the one let go";
}

TEST_F(Offscreen, PressesCountAsDoubleClicksWithinTheIntervalAndTheSlop)
{
    // Time between presses is set through Advance, so a gap of exactly the interval and one a
    // single unit longer can both be tried.
    TestClock clock;
    ASSERT_EQ(clock.InitCheck(), N_OK);
    ShownWindow shown(NRect(100, 100, 139, 119));
    auto* log = new PointerLog(NRect(0, 0, 39, 19));
    shown.window->AddChild(log);
    shown.Show();
    // The rows depend on their order, as each count follows from the press before. Going from
    // 10,10 to 14,6, 4 pixels each way, still counts on to 3, while going from 14,6 to 19,6, 5 to
    // the right, starts again at 1.
    struct Press {
        const char* what;
        bigtime_t after; // since the press before
        NPoint where; // in the view
        uint32 button;
        int32 clicks;
    } presses[] = {
        { "a first press", 0, NPoint(10, 10), primary, 1 },
        { "a second one soon after is a double click", 200000, NPoint(10, 10), primary, 2 },
        { "a third at the end of the interval, a triple one", N_DOUBLE_CLICK_INTERVAL,
            NPoint(14, 6), primary, 3 },
        { "just past the interval, a click again", N_DOUBLE_CLICK_INTERVAL + 1, NPoint(14, 6),
            primary, 1 },
        { "a press further than the slop is one", 100000, NPoint(19, 6), primary, 1 },
        { "the same place again", 100000, NPoint(19, 6), primary, 2 },
        { "another button starts anew", 100000, NPoint(19, 6), secondary, 1 },
        { "and counts on its own", 100000, NPoint(19, 6), secondary, 2 },
    };
    for (const Press& press : presses) {
        ASSERT_EQ(clock.Advance(press.after), N_OK);
        nelk::testing::ClickPointer(NPoint(100 + press.where.x, 100 + press.where.y), press.button);
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
        std::vector<std::string> lines = log->Lines();
        // One down and one up. This holds in every round only because Lines hands over what was
        // logged since it was last called. It is an ASSERT because lines[0] is read next.
        ASSERT_EQ(lines.size(), 2u) << press.what;
        EXPECT_NE(lines[0].find("clicks " + std::to_string(press.clicks)), std::string::npos)
            << press.what << ": " << lines[0];
    }
}

TEST_F(Offscreen, TheWheelTurnsTheViewUnderThePointerOrTheFirstAroundItThatTakesIt)
{
    ShownWindow shown(NRect(100, 100, 159, 119));
    auto* left = new PointerLog(NRect(0, 0, 29, 19));
    auto* right = new PointerLog(NRect(30, 0, 59, 19));
    // A view inside the right one that leaves the wheel to it.
    auto* inner = new PointerLog(NRect(10, 5, 19, 14), false);
    // The inner view covers 40,5 to 49,14 of the window, so the second scroll, at window point
    // 45,10, lies over it, yet the right view logs it at its own 15,10.
    right->AddChild(inner);
    shown.window->AddChild(left);
    shown.window->AddChild(right);
    shown.Show();
    nelk::testing::ScrollPointer(NPoint(105, 106), 0, -1);
    nelk::testing::ScrollPointer(NPoint(145, 110), 0.5f, 2);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(left->Lines(), std::vector<std::string> { "wheel 5,6 dx 0 dy -1" });
    EXPECT_EQ(right->Lines(), std::vector<std::string> { "wheel 15,10 dx 0.5 dy 2" })
        << "the inner view passed it on";
    EXPECT_EQ(inner->Lines(), std::vector<std::string> {});

    // While a button is held on the left view, the wheel still turns the one under it.
    nelk::testing::PressPointer(NPoint(105, 106));
    // Window point 35,10 is the right view's 5,10. The left view, only 30 wide, still gets the
    // release, at 35,10, outside its own bounds.
    nelk::testing::MovePointer(NPoint(135, 110));
    nelk::testing::ScrollPointer(NPoint(135, 110), 0, 1);
    nelk::testing::ReleasePointer(NPoint(135, 110));
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(right->Lines(), std::vector<std::string> { "wheel 5,10 dx 0 dy 1" });
    EXPECT_EQ(left->Lines(),
        (std::vector<std::string> {
            "down 5,6 buttons 1 button 1 clicks 1", "up 35,10 buttons 0 button 1" }))
        << "the press and its release, no wheel";
}

} // namespace
