// The pointer on a headless sway, with the kit in this process: a button and a step of the
// wheel as a view hears them, and a tooltip as grim sees it, on the test clock.
#include "Compositor.h"
#include "display/backend.h"
#include "interface/ToolTip.h"
#include "tests/support/PointerLog.h"

#include <nelk/interface.h>
#include <nelk/testing/clock.h>
#include <nelk/testing/offscreen.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using namespace wltest;
using nelk::testing::PixelOf;
using pointer_testing::PointerLog;
using Clock = std::chrono::steady_clock;

constexpr rgb_color grey = { 152, 152, 152, 255 };

// The kit on a headless sway with a pointer, a window of the bar's kind at the output's
// bottom-right corner (240 x 40 at (400, 440)) holding a pointer log, and the test clock.
class KitOnSway : public ::testing::Test {
protected:
    void SetUp() override
    {
        sway = std::make_unique<Sway>();
        ASSERT_TRUE(sway->IsRunning()) << sway->Error();
        pointer = std::make_unique<VirtualPointer>(sway->Socket());
        ASSERT_TRUE(pointer->IsReady()) << "the test's virtual pointer could not be made";
        setenv("WAYLAND_DISPLAY", sway->Socket().c_str(), 1);
        setenv("NELK_DISPLAY", "wayland", 1);
        auto* display = nelk::display::Display();
        ASSERT_TRUE(display && std::strcmp(display->Name(), "wayland") == 0)
            << "the kit did not open the Wayland display";
        ASSERT_EQ(clock.InitCheck(), N_OK);
        window = new NWindow(NRect(400, 440, 639, 479), nullptr, N_BORDERED_WINDOW, 0);
        log = new PointerLog(NRect(0, 0, 239, 39));
        log->SetViewColor(grey);
        window->AddChild(log);
        window->Show();
        bool shown = false;
        for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
             !shown && Clock::now() < deadline;) {
            Picture corner = sway->Screenshot(639, 479, 1, 1);
            shown = !corner.pixels.empty() && corner.At(0, 0) == PixelOf(grey);
        }
        ASSERT_TRUE(shown) << "the window never showed at the corner";
    }

    void TearDown() override
    {
        if (window) {
            window->Lock();
            window->Quit();
        }
        EXPECT_TRUE(nelk::testing::WaitUntilIdle()) << "the kit never settled after the test";
        nelk::display::CloseDisplay();
    }

    // What sway sent before now has reached the window, and the window has handled it.
    bool Settle()
    {
        return nelk::testing::WaitUntilIdle() && nelk::display::Display()->Sync(wait_ms)
            && nelk::testing::WaitUntilIdle();
    }

    bool Cursor(std::vector<std::string> words)
    {
        words.insert(words.begin(), { "seat", "seat0", "cursor" });
        return sway->Message(words);
    }

    std::unique_ptr<Sway> sway;
    std::unique_ptr<VirtualPointer> pointer;
    nelk::testing::TestClock clock;
    NWindow* window = nullptr;
    PointerLog* log = nullptr;
};

TEST_F(KitOnSway, AButtonAndAStepOfTheWheelReachTheViewAsTheyAre)
{
    ASSERT_TRUE(Cursor({ "set", "420", "460" }));
    ASSERT_TRUE(Cursor({ "press", "button3" }));
    ASSERT_TRUE(Cursor({ "release", "button3" }));
    ASSERT_TRUE(Cursor({ "press", "button4" })); // a step of the wheel, up
    ASSERT_TRUE(Cursor({ "press", "button5" })); // and one down
    ASSERT_TRUE(Settle());
    EXPECT_EQ(log->Lines(),
        (std::vector<std::string> { "down 20,20 buttons 2 button 2 clicks 1",
            "up 20,20 buttons 0 button 2", "wheel 20,20 dx 0 dy -1", "wheel 20,20 dx 0 dy 1" }))
        << "the right button is the secondary one, and each step of the wheel one step";
}

TEST_F(KitOnSway, ATooltipIsAPopupAboveThePointerAfterTheRest)
{
    ASSERT_TRUE(window->Lock());
    log->SetToolTip("Hello");
    window->Unlock();
    Picture before = sway->Screenshot(420, 440, 1, 1);
    ASSERT_FALSE(before.pixels.empty()) << "grim could not take a screenshot";
    ASSERT_TRUE(Cursor({ "set", "420", "460" }));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(clock.Advance(N_TOOLTIP_DELAY), N_OK);
    ASSERT_TRUE(Settle());
    // Its bottom-left corner is four rows above the pointer, its paper inside.
    auto shows = [&](uint32_t edge, uint32_t paper) {
        for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
             Clock::now() < deadline;) {
            Picture corner = sway->Screenshot(420, 455, 2, 2);
            if (!corner.pixels.empty() && corner.At(0, 1) == edge && corner.At(1, 0) == paper)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(shows(PixelOf(nelk::detail::tooltip_edge), PixelOf(nelk::detail::tooltip_paper)))
        << "the tooltip never showed above the pointer";
    ASSERT_TRUE(Cursor({ "set", "10", "10" }));
    bool gone = false;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
         !gone && Clock::now() < deadline;) {
        Picture corner = sway->Screenshot(420, 440, 1, 1);
        gone = corner == before;
    }
    EXPECT_TRUE(gone) << "the tooltip stayed after the pointer left";
}

} // namespace
