// What the bar's tests share: the offscreen display on a 640 x 480 screen, real fixture
// add-ons, and character maps of pixels.
#pragma once

#include "bar/LintraWindow.h"
#include "hosting/ModuleView.h"

#include <nelk/nelk.h>
#include <nelk/testing/offscreen.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

void PrintTo(const NRect& rect, std::ostream* out);
void PrintTo(const NPoint& point, std::ostream* out);
void PrintTo(const rgb_color& color, std::ostream* out);

namespace bar_testing {

// Every test starts on a fresh 640 x 480 screen with no looper busy.
class BarTest : public ::testing::Test {
protected:
    void SetUp() override;
};

std::string FixturePath(const char* name);
// Loads a fixture add-on for a frame to own; the frame unloads it again.
image_id LoadFixture(const char* name);
NView* PlainView(float width, float height, uint32 flags = N_WILL_DRAW);
// A frame around view, owning a real image.
ModuleView* FrameAround(NView* view);

// Shows the window and waits until it has drawn.
void ShowAndSettle(NWindow* window);
// Ends a window from the test's thread, shown or not.
void Close(NWindow* window);

// A map of pixels, one string a row, each pixel its character in the legend ('?' when it is
// none of them). In an expected map '.' matches any pixel.
using Legend = std::vector<std::pair<char, rgb_color>>;
std::vector<std::string> MapOf(const nelk::testing::Image& image, int32 left, int32 top,
    int32 width, int32 height, const Legend& legend);
::testing::AssertionResult MapMatches(
    const std::vector<std::string>& actual, const std::vector<std::string>& expected);

} // namespace bar_testing
