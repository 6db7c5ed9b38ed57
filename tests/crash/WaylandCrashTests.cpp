// A module's crash on a headless sway: the bar comes back without it, the screen shows only
// the new bar (the old surface, wider by the crasher's frame, went with the old connection),
// and nothing the bar opened is left over.
#include "tests/crash/CrashTesting.h"
#include "tests/support/Processes.h"
#include "tests/support/Sway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <sys/wait.h>

using namespace crash_testing;
using app_testing::DescribeStatus;
using app_testing::Lines;

namespace {

using Clock = std::chrono::steady_clock;

// Each test gets a compositor of its own, and SetUp takes the background colour from it before a
// bar runs; the later waits and pictures measure against that colour.
class CrashOnSway : public ::testing::Test {
protected:
    void SetUp() override
    {
        NoCoreFiles();
        sway = std::make_unique<wltest::Sway>();
        ASSERT_TRUE(sway->IsRunning()) << sway->Error();
        // The bottom left pixel of the 640 x 480 screen, read while no bar is up, so it can only
        // be background.
        wltest::Picture corner = sway->Screenshot(0, 479, 1, 1);
        ASSERT_FALSE(corner.pixels.empty()) << "grim could not take a screenshot";
        background = corner.At(0, 0);
    }

    std::vector<std::string> OnThisCompositor() const
    {
        return { "NELK_DISPLAY=wayland", "WAYLAND_DISPLAY=" + sway->Socket() };
    }

    // The lower band of the screen (the pointer stays above it) as it must be: the background,
    // with the offscreen screen's bar, the part of it that is not black, where it is there.
    wltest::Picture Expected(const nelk::testing::Image& offscreen) const
    {
        // Both start past the edges, so a wholly black picture gives a band of background alone.
        // If the first pixels that are not black lie at x 500 and y 440, everything from (500,
        // 440) to the bottom right corner is the bar's, its black pixels included.
        int left = offscreen.width, top = offscreen.height;
        for (int y = 0; y < offscreen.height; y++)
            for (int x = 0; x < offscreen.width; x++)
                if (offscreen.At(x, y) != 0xff000000u) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                }
        wltest::Picture band { offscreen.width, band_height, {} };
        // Starts at row 480 - 100 = 380 and goes row by row, the order in which the screenshot of
        // the same band is compared.
        for (int y = offscreen.height - band_height; y < offscreen.height; y++)
            for (int x = 0; x < offscreen.width; x++)
                band.pixels.push_back(x >= left && y >= top ? offscreen.At(x, y) : background);
        return band;
    }

    bool WaitForBand(const wltest::Picture& wanted)
    {
        // There is no sleep between tries: taking the screenshot paces the loop. The bound is
        // looked at before each shot, so the last one may end after it.
        for (auto deadline = Clock::now() + std::chrono::milliseconds(process_testing::wait_ms);
             Clock::now() < deadline;) {
            if (sway->Screenshot(0, 480 - band_height, 640, band_height) == wanted)
                return true;
        }
        return false;
    }

    static constexpr int band_height = 100;
    std::unique_ptr<wltest::Sway> sway;
    uint32_t background = 0;
};

TEST_F(CrashOnSway, TheBarComesBackWithoutTheModuleAndWithoutItsOldSurface)
{
    nelk::testing::Image fresh = FreshBarScreen();
    ASSERT_EQ(fresh.width, 640) << "a fresh bar of the two sized modules never drew";
    BarProcess bar;
    AddModules(bar, "timer");
    std::string crasher = CrasherName("timer");
    std::string folder = bar.Folder().Path().string();
    bar.CaptureErrors();
    ASSERT_TRUE(bar.Start({}, OnThisCompositor()));
    ASSERT_TRUE(WaitForLogLine(bar, crasher, "ready")) << "the crasher's timer never beat";
    wltest::Picture corner;
    // A failed screenshot leaves the picture empty and is tried again; the empty check has to come
    // first, since At would otherwise read a pixel that is not there.
    for (auto deadline = Clock::now() + std::chrono::milliseconds(process_testing::wait_ms);
         Clock::now() < deadline && (corner.pixels.empty() || corner.At(0, 0) == background);)
        corner = sway->Screenshot(639, 479, 1, 1);
    ASSERT_NE(corner.At(0, 0), background) << "the bar never showed at the corner";
    // Taken once the timer has beaten and the bar is on the screen, so that what it holds open for
    // its modules and its display is in the list.
    Descriptors before = DescriptorsOf(bar.Pid(), folder);

    Trigger(bar, crasher);
    ASSERT_TRUE(WaitForErrors(bar, 1)) << "the guard said nothing on standard error";
    EXPECT_TRUE(WaitForBand(Expected(fresh)))
        << "the screen is not what a fresh start without the module shows";
    // The whole list is compared, so a second restart or any further message fails here.
    EXPECT_EQ(bar.Errors(), std::vector<std::string> { RestartLine(bar, crasher, "SIGSEGV") });
    // A bar still starting may hold files open for a moment; the descriptors are compared once it
    // sleeps.
    ASSERT_TRUE(process_testing::WaitUntilAsleep(bar.Pid())) << "the restarted bar never settled";
    Descriptors after = DescriptorsOf(bar.Pid(), folder);
    EXPECT_EQ(after, WithoutTheCrasher(before, crasher))
        << "before the crash:" << Describe(before) << "\nafter it:" << Describe(after);

    bar.Signal(SIGTERM);
    int status = bar.WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
}

TEST_F(CrashOnSway, EveryDescriptorTheBarOpensClosesOnExec)
{
    ExpectEveryDescriptorClosesOnExec(OnThisCompositor());
}

} // namespace
