// What the bar's tests share: the offscreen display on a 640 x 480 screen, real fixture
// add-ons, and character maps of pixels.
#pragma once

#include "bar/LintraWindow.h"
#include "hosting/ModuleView.h"
#include "tests/support/Pictures.h"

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

using picture_testing::Legend;
using picture_testing::MapMatches;
using picture_testing::MapOf;

} // namespace bar_testing
