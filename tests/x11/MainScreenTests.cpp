/*
 * Checks the choice of the main screen as a plain function of lists, with no server started. Two
 * tables drive it: one calls ChooseMainScreen with outputs and a root size, the other puts a
 * monitor list in front of the outputs. Each row carries its input and the expected rectangle, and
 * becomes a test of its own, so the test bodies hold no logic beyond one call and one comparison.
 */
#include "XServer.h"
#include "display/x11/MainScreen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using nelk::display::x11::ChooseMainScreen;
using nelk::display::x11::MonitorArea;
using nelk::display::x11::OutputArea;
using x11test::CaseName;

struct Case {
    const char* name;
    std::vector<OutputArea> outputs;
    // Both corners are inclusive: an output 1280 wide at x 1920 ends at column 1920 + 1280 - 1 =
    // 3199.
    NRect main;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failure prints the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class MainScreenChoice : public ::testing::TestWithParam<Case> { };

TEST_P(MainScreenChoice, PicksPrimaryThenFirstThenRoot)
{
    const Case& c = GetParam();
    // The root size matters only to the row with no outputs, where 1280 x 800 becomes NRect(0, 0,
    // 1279, 799). No other row expects that rectangle, so a wrong fall back to the root shows up.
    EXPECT_EQ(ChooseMainScreen(c.outputs, 1280, 800), c.main) << c.name;
}

// Outputs are { x, y, width, height, primary }; the root is 1280 x 800.
INSTANTIATE_TEST_SUITE_P(X11, MainScreenChoice,
    ::testing::Values(Case { "no output drives a CRTC: the root", {}, NRect(0, 0, 1279, 799) },
        Case { "one output", { { 0, 0, 1024, 768, false } }, NRect(0, 0, 1023, 767) },
        Case { "the primary output, though it comes second",
            { { 0, 0, 1920, 1080, false }, { 1920, 0, 1280, 1024, true } },
            NRect(1920, 0, 3199, 1023) },
        Case { "no primary: the first output",
            { { 1920, 0, 1280, 1024, false }, { 0, 0, 1920, 1080, false } },
            NRect(1920, 0, 3199, 1023) },
        Case { "a first output inside another is a clone and gives way",
            { { 0, 0, 1366, 768, false }, { 0, 0, 1920, 1080, false } }, NRect(0, 0, 1919, 1079) },
        Case { "a primary clone gives way to the output that shows it",
            { { 1920, 0, 1024, 768, false }, { 0, 0, 800, 600, true },
                { 0, 0, 1920, 1080, false } },
            NRect(0, 0, 1919, 1079) },
        Case { "of two equal areas the first stays",
            { { 100, 0, 800, 600, false }, { 100, 0, 800, 600, true } }, NRect(100, 0, 899, 599) },
        Case { "an output of no size is ignored",
            { { 0, 0, 0, 0, false }, { 0, 0, 640, 480, false } }, NRect(0, 0, 639, 479) }),
    CaseName<Case>);

struct MonitorCase {
    const char* name;
    // Empty, or holding only monitors without an area, it makes the choice fall through to the
    // outputs. A single zero side is enough: the last row has a height of 1080 and a width of 0.
    std::vector<MonitorArea> monitors;
    NRect main;
};

void PrintTo(const MonitorCase& c, std::ostream* out)
{
    *out << c.name;
}

class MainMonitorChoice : public ::testing::TestWithParam<MonitorCase> { };

// Beside every list, the outputs of a 1920 x 1080 primary at (0, 0) and a second one right of
// it: what the kit chooses without a monitor list.
TEST_P(MainMonitorChoice, PicksPrimaryThenOriginThenFirstThenTheOutputs)
{
    const MonitorCase& c = GetParam();
    std::vector<OutputArea> outputs { { 0, 0, 1920, 1080, true }, { 1920, 0, 1280, 1024, false } };
    // The root spans both outputs, 1920 + 1280 = 3200 columns. No row expects it, since the
    // outputs always offer an answer before the root is needed.
    EXPECT_EQ(ChooseMainScreen(c.monitors, outputs, 3200, 1080), c.main) << c.name;
}

// Monitors are { x, y, width, height, primary }.
INSTANTIATE_TEST_SUITE_P(X11, MainMonitorChoice,
    ::testing::Values(
        MonitorCase { "no monitor list: the primary output", {}, NRect(0, 0, 1919, 1079) },
        MonitorCase { "the primary monitor, though it comes last",
            { { 0, 0, 1920, 1080, false }, { 1920, 0, 1280, 1024, true } },
            NRect(1920, 0, 3199, 1023) },
        MonitorCase { "a monitor made of two outputs (a tiled display) is one screen",
            { { 0, 0, 3840, 1080, true } }, NRect(0, 0, 3839, 1079) },
        MonitorCase { "one output split by xrandr --setmonitor: the primary half",
            { { 0, 0, 960, 1080, false }, { 960, 0, 960, 1080, true } },
            NRect(960, 0, 1919, 1079) },
        MonitorCase { "no primary: the monitor at (0, 0), though it comes second",
            { { 1920, 0, 1280, 1024, false }, { 0, 0, 1920, 1080, false } },
            NRect(0, 0, 1919, 1079) },
        MonitorCase { "no primary and none at (0, 0): the first",
            { { 1920, 0, 1280, 1024, false }, { 100, 50, 800, 600, false } },
            NRect(1920, 0, 3199, 1023) },
        MonitorCase { "a primary monitor of no size is no monitor",
            { { 0, 0, 0, 0, true }, { 1920, 0, 1280, 1024, false } }, NRect(1920, 0, 3199, 1023) },
        MonitorCase { "a list of monitors of no size is no list: the outputs",
            { { 0, 0, 0, 1080, true } }, NRect(0, 0, 1919, 1079) }),
    CaseName<MonitorCase>);

} // namespace
