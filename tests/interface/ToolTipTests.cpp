// Tooltips on the offscreen display, on the test clock: when they show and go, what they show,
// where they stand, and that nothing waits for them while the pointer is away; and the rule
// that places them, as a table.
#include "Support.h"

#include "interface/ToolTip.h"
#include "interface/ToolTipPlace.h"

#include <nelk/testing/clock.h>

#include <atomic>
#include <functional>

namespace {

using nelk::detail::ToolTipFrame;
using nelk::testing::Image;
using nelk::testing::PixelOf;
using nelk::testing::TestClock;

// One row of the placement table. Width and height are differences between edges, as in NRect, so
// 49 x 19 covers 50 columns and 20 rows.
struct PlaceCase {
    const char* name;
    NPoint pointer;
    float width, height;
    NRect screen;
    NRect frame;
};

TEST(ToolTipPlace, AboveThePointerBelowWithoutRoomAndAlwaysOnTheScreen)
{
    const NRect screen(0, 0, 639, 479);
    // Above the pointer the bottom is y - 4 and the top is that less the height: for y 460, 456
    // and 437. This fits down to y 23, where the top is 0; at y 22 it would be -1, so the frame
    // goes below with its top at y + 20, which is 42. The frame is then held on the screen: a
    // height of 470 below y 15 would span 35 to 505, so it is moved up to 9 to 479. Sideways, a
    // left edge of 630 becomes 639 - 49 = 590.
    PlaceCase cases[] = {
        { "above the pointer, from its column, four rows clear of it", NPoint(300, 460), 49, 19,
            screen, NRect(300, 437, 349, 456) },
        { "at the right edge it moves left", NPoint(630, 460), 49, 19, screen,
            NRect(590, 437, 639, 456) },
        { "at the top, no room above: below, clear of the arrow", NPoint(300, 10), 49, 19, screen,
            NRect(300, 30, 349, 49) },
        { "just room above", NPoint(300, 23), 49, 19, screen, NRect(300, 0, 349, 19) },
        { "one row short of it", NPoint(300, 22), 49, 19, screen, NRect(300, 42, 349, 61) },
        { "at the top-right corner", NPoint(639, 0), 49, 19, screen, NRect(590, 20, 639, 39) },
        { "below, but past the bottom: held on the screen", NPoint(10, 15), 49, 470, screen,
            NRect(10, 9, 59, 479) },
        { "wider than the screen: its left edge on the screen's", NPoint(300, 460), 700, 19, screen,
            NRect(0, 437, 700, 456) },
        { "a screen that does not start at (0, 0)", NPoint(1290, 1000), 49, 19,
            NRect(1280, 0, 2559, 1023), NRect(1290, 977, 1339, 996) },
        { "and at its left edge", NPoint(1279, 1000), 49, 19, NRect(1280, 0, 2559, 1023),
            NRect(1280, 977, 1329, 996) },
    };
    for (const PlaceCase& c : cases)
        EXPECT_EQ(ToolTipFrame(c.pointer, c.width, c.height, c.screen), c.frame) << c.name;
}

constexpr rgb_color grey = { 152, 152, 152, 255 };

// A bar-like window at the screen's bottom, 240 x 40, its left half a view with a tooltip,
// its right half one without; and the test clock.
class ToolTips : public Offscreen {
public:
    void SetUp() override
    {
        // The base comes first: it selects the offscreen display and sets the 640 x 480 screen,
        // whose bottom right corner the window's frame fills.
        Offscreen::SetUp();
        ASSERT_EQ(clock.InitCheck(), N_OK);
        Build(NRect(400, 440, 639, 479));
    }

    void Build(NRect frame)
    {
        // Callable again within a test: the new window is made first, then the assignment destroys
        // the old ShownWindow, which locks and quits its window. From then on host and plain must
        // not be used until they are set again below.
        shown = std::make_unique<ShownWindow>(frame);
        host = new DrawnView(NRect(0, 0, 119, 39));
        host->SetViewColor(grey);
        host->SetToolTip("Hello");
        // The halves meet between columns 119 and 120 of the window. With the window at column
        // 400, screen point (420, 460) lies on the host and (560, 460) on the plain view.
        plain = new DrawnView(NRect(120, 0, 239, 39));
        shown->window->AddChild(host);
        shown->window->AddChild(plain);
        // The views are added before the window is shown, so they need no lock here; later changes
        // go through Locked.
        shown->Show();
    }

    // The pointer moves to a screen point, and rests there for the delay.
    void Rest(NPoint where, bigtime_t for_how_long = N_TOOLTIP_DELAY)
    {
        nelk::testing::MovePointer(where);
        // The move has to be handled before the clock goes on, or the rest would begin at a later
        // time than the test counts from. A failed ASSERT leaves only this helper, not the test
        // that called it.
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
        ASSERT_EQ(clock.Advance(for_how_long), N_OK);
    }

    Image Shown(NRect* frame = nullptr)
    {
        // Lets the window finish what the last move, change or clock step set off, so that the
        // image is not read halfway. The tests take an image without pixels to mean that no
        // tooltip shows.
        EXPECT_TRUE(nelk::testing::WaitUntilIdle());
        return nelk::testing::ReadToolTip(shown->window, frame);
    }

    // Runs on the window with its lock held, as a view's code runs.
    void Locked(const std::function<void()>& change)
    {
        // When the lock is refused, the change is not run at all.
        ASSERT_TRUE(shown->window->Lock());
        change();
        shown->window->Unlock();
    }

    // Declared before the window, so it is destroyed after it: members go in reverse order, and
    // the window closes while the test clock still exists.
    TestClock clock;
    std::unique_ptr<ShownWindow> shown;
    // Both views belong to the window once they are added; these pointers only borrow them.
    DrawnView* host = nullptr;
    DrawnView* plain = nullptr;
};

// Whether the image is a tooltip: its edge, its paper inside, ink on it.
::testing::AssertionResult LooksLikeATooltip(const Image& image)
{
    // Catches the empty image too, before any pixel is read. Below 3 x 3 there would be no inside
    // within the edge.
    if (image.width < 3 || image.height < 3)
        return ::testing::AssertionFailure() << "no tooltip shows";
    using nelk::detail::tooltip_edge;
    using nelk::detail::tooltip_paper;
    int32 right = image.width - 1, bottom = image.height - 1;
    for (auto [x, y] : { std::pair { 0, 0 }, { right, 0 }, { 0, bottom }, { right, bottom } }) {
        if (image.At(x, y) != PixelOf(tooltip_edge))
            return ::testing::AssertionFailure()
                << "its corner (" << x << ", " << y << ") is not its edge's colour";
    }
    if (image.At(1, 1) != PixelOf(tooltip_paper))
        return ::testing::AssertionFailure() << "it has no paper inside its edge";
    int32 ink = 0;
    // A pixel counts as ink when its lowest byte is in the darker half, below 0x80.
    for (uint32 pixel : image.pixels)
        ink += (pixel & 0xff) < 0x80;
    if (ink == 0)
        return ::testing::AssertionFailure() << "no text is drawn on it";
    return ::testing::AssertionSuccess();
}

TEST_F(ToolTips, ShowOnceThePointerHasRestedForTheDelayNotBefore)
{
    // One microsecond short of the delay; the Advance(1) below makes it complete without another
    // move.
    Rest(NPoint(420, 460), N_TOOLTIP_DELAY - 1);
    EXPECT_TRUE(Shown().pixels.empty()) << "a microsecond before the delay: nothing yet";
    ASSERT_EQ(clock.Advance(1), N_OK);
    NRect frame;
    Image image = Shown(&frame);
    EXPECT_TRUE(LooksLikeATooltip(image));
    // The image counts pixels while ToolTipFrame takes differences between edges, hence the - 1 on
    // both sizes.
    EXPECT_EQ(frame,
        ToolTipFrame(NPoint(420, 460), float(image.width - 1), float(image.height - 1),
            NRect(0, 0, 639, 479)))
        << "above the pointer";
    // A fixed number beside the computed frame: 460 - 4. It would catch a change in the rule
    // itself, which the comparison above would follow.
    EXPECT_EQ(frame.bottom, 456);
    EXPECT_EQ(nelk::testing::ReadScreen().At(int32(frame.left), int32(frame.top)),
        PixelOf(nelk::detail::tooltip_edge))
        << "it is on the screen, over what is there";

    // Each move starts the rest anew.
    nelk::testing::MovePointer(NPoint(10, 10));
    EXPECT_TRUE(Shown().pixels.empty());
    // The two rests add up to 800 ms, so a delay counted from the first move would have run out by
    // the second check. Counted from the second move only 400 ms have passed, and the next 200 ms
    // complete it. The left edge of 425 also shows that the second point is the one used.
    Rest(NPoint(420, 460), 400000);
    Rest(NPoint(425, 462), 400000);
    EXPECT_TRUE(Shown().pixels.empty()) << "400 ms since the last move";
    ASSERT_EQ(clock.Advance(200000), N_OK);
    EXPECT_TRUE(LooksLikeATooltip(Shown(&frame))) << "600 ms since the last move";
    EXPECT_EQ(frame.left, 425) << "at the point where it rested";
}

TEST_F(ToolTips, GoWhenThePointerLeavesOrPressesOrTheTextOrTheViewGoes)
{
    struct Case {
        const char* name;
        std::function<void(ToolTips*)> act;
    } cases[] = {
        { "the pointer leaves the window",
            [](ToolTips*) { nelk::testing::MovePointer(NPoint(10, 10)); } },
        { "the pointer moves onto a view without a tooltip",
            [](ToolTips*) { nelk::testing::MovePointer(NPoint(560, 460)); } },
        { "a button is pressed", [](ToolTips*) { nelk::testing::PressPointer(NPoint(420, 460)); } },
        { "the text is cleared",
            [](ToolTips* test) { test->Locked([&] { test->host->SetToolTip(nullptr); }); } },
        { "the text is made empty",
            [](ToolTips* test) { test->Locked([&] { test->host->SetToolTip(""); }); } },
        { "the view hides", [](ToolTips* test) { test->Locked([&] { test->host->Hide(); }); } },
        { "the view leaves the window",
            [](ToolTips* test) {
                // Taken out first, then deleted, both under the lock. The test's host pointer is
                // stale from here until the next Build.
                test->Locked([&] {
                    test->host->RemoveSelf();
                    delete test->host;
                });
            } },
        { "the window hides",
            [](ToolTips* test) { test->Locked([&] { test->shown->window->Hide(); }); } },
    };
    for (const Case& c : cases) {
        // A fresh window for each case, since some of them hide or delete what the next one needs.
        Build(NRect(400, 440, 639, 479));
        Rest(NPoint(420, 460));
        ASSERT_TRUE(LooksLikeATooltip(Shown())) << c.name << ": it never showed";
        c.act(this);
        EXPECT_TRUE(Shown().pixels.empty()) << c.name << ": it still shows";
        // The pointer stays where the case left it for two whole delays, so a timer that was still
        // running or had been started again would show here.
        ASSERT_EQ(clock.Advance(2 * N_TOOLTIP_DELAY), N_OK);
        EXPECT_TRUE(Shown().pixels.empty()) << c.name << ": it came back without a move";
        // The press case leaves the button down. Releasing it and moving off the window gives the
        // next case the same start.
        nelk::testing::ReleasePointer(NPoint(10, 10));
        nelk::testing::MovePointer(NPoint(10, 10));
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    }
    // After a press the next rest shows it again.
    Build(NRect(400, 440, 639, 479));
    Rest(NPoint(420, 460));
    nelk::testing::ClickPointer(NPoint(420, 460));
    // One column further on, so that there is a real move to begin the new rest.
    Rest(NPoint(421, 460));
    EXPECT_TRUE(LooksLikeATooltip(Shown())) << "a move and a rest after the click";
}

TEST_F(ToolTips, FollowTheirTextWhileTheyShowAndTheTextOfTheViewAround)
{
    // A view inside the host, without a text of its own, shows the host's.
    auto* inner = new DrawnView(NRect(10, 10, 29, 29));
    // In screen coordinates the inner view covers (410, 450) to (429, 469), so the point (415,
    // 455) used below is on it and not on bare host.
    Locked([&] { host->AddChild(inner); });
    Rest(NPoint(415, 455));
    NRect frame;
    Image hello = Shown(&frame);
    ASSERT_TRUE(LooksLikeATooltip(hello)) << "the host's tooltip over the view inside it";

    // No clock step follows: the new text has to appear in the tooltip already showing, without
    // another delay.
    Locked([&] { host->SetToolTip("Hello, world\nand a second line"); });
    NRect grown;
    Image longer = Shown(&grown);
    ASSERT_TRUE(LooksLikeATooltip(longer)) << "it still shows, at once";
    EXPECT_GT(longer.width, hello.width) << "a longer line is wider";
    EXPECT_GT(longer.height, hello.height + 10) << "two lines are taller than one";
    // The bottom stays four rows above the pointer, so the second line makes the tooltip grow
    // upwards.
    EXPECT_EQ(grown.bottom, frame.bottom) << "it stands where it stood, above the pointer";
    EXPECT_EQ(grown.left, frame.left);

    // The inner view's own text takes over: the tooltip goes, and comes after a rest.
    Locked([&] { inner->SetToolTip("Inner"); });
    EXPECT_TRUE(Shown().pixels.empty()) << "another view's text, another tooltip";
    // The pointer has not moved since the first rest, so the wait for the new text starts from the
    // change itself.
    ASSERT_EQ(clock.Advance(N_TOOLTIP_DELAY), N_OK);
    Image own = Shown();
    EXPECT_TRUE(LooksLikeATooltip(own));
    EXPECT_NE(own, hello) << "the inner view's text";
}

TEST_F(ToolTips, StandInsideASmallScreenAtEachOfItsCorners)
{
    nelk::testing::SetScreenSize(160, 120);
    Build(NRect(0, 0, 159, 119));
    // With the plain view gone and the host as large as the window, all four corners of the screen
    // lie on the host.
    Locked([&] {
        plain->RemoveSelf();
        delete plain;
        host->ResizeTo(159, 119);
        host->SetToolTip("Wider than a corner\nin two lines");
    });
    const NRect screen(0, 0, 159, 119);
    for (NPoint corner : { NPoint(0, 0), NPoint(159, 0), NPoint(0, 119), NPoint(159, 119) }) {
        nelk::testing::ClickPointer(corner); // what showed goes
        Rest(corner);
        NRect frame;
        Image image = Shown(&frame);
        ASSERT_TRUE(LooksLikeATooltip(image)) << corner.x << ", " << corner.y;
        EXPECT_GT(image.width, 40) << "a corner is no place for it";
        EXPECT_TRUE(screen.Contains(frame))
            << "at (" << corner.x << ", " << corner.y << ") it reaches past the screen";
        // At y 0 the tooltip can only go below, where its top is row 20; at y 119 it stands above,
        // with its bottom at row 115.
        if (corner.y == 0)
            EXPECT_GT(frame.top, corner.y) << "no room above: below the pointer";
        else
            EXPECT_LT(frame.bottom, corner.y) << "above the pointer";
    }
}

TEST_F(ToolTips, NothingWaitsForThemWhileThePointerIsAway)
{
    // Counts the rest timer's beats, as they come to the window.
    struct Beats : NMessageFilter {
        Beats()
            : NMessageFilter(nelk::detail::kToolTipRest)
        {
        }
        filter_result Filter(NMessage*, NHandler**) override
        {
            // Counts and passes the message on, so the tooltip still works as it does without the
            // filter.
            count++;
            return N_DISPATCH_MESSAGE;
        }
        // Atomic because the window's thread counts while the test's thread reads.
        std::atomic<int> count { 0 };
    } counter;
    std::atomic<int>& rests = counter.count;
    Locked([&] { shown->window->AddCommonFilter(&counter); });

    Rest(NPoint(560, 460), 10 * N_TOOLTIP_DELAY);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(rests.load(), 0) << "resting on a view without a tooltip arms nothing";
    // Half a delay starts the wait without completing it. If leaving did not end it, the ten
    // delays that follow would bring a beat.
    Rest(NPoint(420, 460), N_TOOLTIP_DELAY / 2);
    nelk::testing::MovePointer(NPoint(10, 10));
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    ASSERT_EQ(clock.Advance(10 * N_TOOLTIP_DELAY), N_OK);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(rests.load(), 0) << "leaving before the delay ends the wait";
    Rest(NPoint(420, 460));
    ASSERT_TRUE(LooksLikeATooltip(Shown()));
    ASSERT_EQ(clock.Advance(10 * N_TOOLTIP_DELAY), N_OK);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(rests.load(), 1) << "one beat for one rest, and none while it shows";
    // The filter is a local of this test, so the window must let go of it before the test returns.
    Locked([&] { shown->window->RemoveCommonFilter(&counter); });
}

} // namespace
