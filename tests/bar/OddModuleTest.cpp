// Modules whose views have sizes no module should have, at start-up and when they resize
// themselves at run time: the bar stays shown with its thumb on the screen, and it still
// collapses and expands when its button can be reached.
#include "tests/support/BarTesting.h"

#include <limits>

using namespace bar_testing;

namespace {

struct SizeCase {
    const char* name;
    float width;
    float height;
    friend void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }
};

class OddModule : public BarTest, public ::testing::WithParamInterface<SizeCase> { };

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinite = std::numeric_limits<float>::infinity();
const uint32 gold = nelk::testing::PixelOf(rgb_color { 255, 204, 0, 255 });

// The thumb is on the 640 x 480 screen: its left edge inside it and its gold showing at the
// screen's bottom. Where the whole bar fits the screen's height, its button collapses the bar
// to the sliver at the right edge and expands it again.
void ExpectThumbOnScreenAndWorking(LintraWindow* window)
{
    NRect frame = window->Frame();
    int32 left = int32(frame.left);
    EXPECT_GE(frame.left, 0) << "the bar's left edge stays on the screen";
    EXPECT_LE(frame.left, 625);
    EXPECT_EQ(frame.bottom, 479) << "the bar keeps the screen's bottom edge";
    auto screen = nelk::testing::ReadScreen();
    ASSERT_EQ(screen.width, 640);
    EXPECT_EQ(screen.At(left + 7, 478), gold) << "the thumb shows at the bar's left end";
    if (frame.top < 0)
        return;
    NPoint button(frame.left + 7, frame.top + 7);
    nelk::testing::ClickPointer(button);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(window->Frame().left, 625) << "the bar collapsed to its sliver";
    nelk::testing::ClickPointer(NPoint(625 + 7, frame.top + 7));
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(window->Frame().left, frame.left) << "the bar expanded again";
}

TEST_P(OddModule, AtStartUpLeavesTheBarShownWithItsThumbOnTheScreen)
{
    auto* window = new LintraWindow();
    window->AddModule(FrameAround(PlainView(GetParam().width, GetParam().height)));
    window->AddModule(FrameAround(PlainView(31, 15)));
    ShowAndSettle(window);
    ExpectThumbOnScreenAndWorking(window);
    Close(window);
}

TEST_P(OddModule, AtRunTimeLeavesTheBarShownWithItsThumbOnTheScreen)
{
    auto* window = new LintraWindow();
    NView* view = PlainView(20, 10, N_WILL_DRAW | N_FRAME_EVENTS);
    window->AddModule(FrameAround(view));
    window->AddModule(FrameAround(PlainView(31, 15)));
    ShowAndSettle(window);
    window->Lock();
    view->ResizeTo(GetParam().width, GetParam().height);
    window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle()) << "the bar never settled after the resize";
    ExpectThumbOnScreenAndWorking(window);
    Close(window);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OddModule,
    ::testing::Values(SizeCase { "Empty", 0, 0 }, SizeCase { "Negative", -40, -30 },
        SizeCase { "NaN", nan_value, nan_value }, SizeCase { "InfinitelyWide", infinite, 15 },
        SizeCase { "InfinitelyTall", 15, infinite }, SizeCase { "ThreeBillionWide", 3e9f, 15 },
        SizeCase { "WiderThanTheScreen", 1000, 15 }, SizeCase { "Vast", 200000, 200000 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OddModule, ANegativeModuleCountsAsEmptyInTheLayout)
{
    auto* window = new LintraWindow();
    auto* frame = FrameAround(PlainView(-40, -30));
    window->AddModule(frame);
    EXPECT_EQ(frame->Frame(), NRect(15, 0, 23, 8)) << "an empty module's frame: 8 x 8";
    EXPECT_EQ(window->Bounds(), NRect(0, 0, 23, 8));
    Close(window);
}

} // namespace
