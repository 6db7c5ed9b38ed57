#include "display/x11/MainScreen.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using nelk::display::x11::ChooseMainScreen;
using nelk::display::x11::OutputArea;
using x11test::CaseName;

struct Case {
    const char* name;
    std::vector<OutputArea> outputs;
    NRect main;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class MainScreenChoice : public ::testing::TestWithParam<Case> { };

TEST_P(MainScreenChoice, PicksPrimaryThenFirstThenRoot)
{
    const Case& c = GetParam();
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

} // namespace
