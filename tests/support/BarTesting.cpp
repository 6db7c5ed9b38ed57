/*
 * Sets up what tests that draw on the kit share: readable failure messages, the offscreen display
 * and small helpers for fixtures, views and windows. The display is chosen once before the first
 * test, while BarTest restores the screen size before each of its tests.
 */
#include "tests/support/BarTesting.h"

#include <cstdlib>

void PrintTo(const NRect& rect, std::ostream* out)
{
    *out << "(" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom
         << ")";
}

void PrintTo(const NPoint& point, std::ostream* out)
{
    *out << "(" << point.x << ", " << point.y << ")";
}

void PrintTo(const rgb_color& color, std::ostream* out)
{
    *out << "(" << int(color.red) << ", " << int(color.green) << ", " << int(color.blue) << ", "
         << int(color.alpha) << ")";
}

namespace {

class OffscreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("NELK_DISPLAY", "offscreen", 1);
        ASSERT_TRUE(nelk::testing::IsOffscreen()) << "the kit opens the offscreen display";
    }
};

// Initialized before main, so the environment is registered before the tests run. GoogleTest takes
// ownership of the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenEnvironment);

} // namespace

namespace bar_testing {

void BarTest::SetUp()
{
    nelk::testing::SetScreenSize(640, 480);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle()) << "the kit settles after the screen change";
}

std::string FixturePath(const char* name)
{
    return std::string(NELK_FIXTURE_DIR) + "/" + name;
}

image_id LoadFixture(const char* name)
{
    image_id image = load_add_on(FixturePath(name).c_str());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one; after a failure the caller receives the negative id.
    EXPECT_GE(image, 0) << "the fixture " << name << " loads";
    return image;
}

NView* PlainView(float width, float height, uint32 flags)
{
    return new NView(NRect(0, 0, width, height), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, flags);
}

ModuleView* FrameAround(NView* view)
{
    return new ModuleView(view, LoadFixture("sized_31x15.so"));
}

void ShowAndSettle(NWindow* window)
{
    window->Show();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle()) << "the window settles after Show";
}

void Close(NWindow* window)
{
    window->Lock();
    window->Quit();
}

} // namespace bar_testing
