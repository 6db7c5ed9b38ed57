/*
 * Prepares what the bar tests run on: the offscreen display before the first test, a 640 x 480
 * screen before each one, and helpers that wrap views in frames and show or close windows. A test
 * usually wraps a view in a frame that owns a loaded add-on, adds it to a window and waits for the
 * kit to go idle. Pixel checks turn part of an image into rows of characters, then compare those
 * with expected rows.
 */
#include "tests/bar/BarTesting.h"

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

// The channels are cast to int because a stream prints an 8-bit value as a character, not a
// number.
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

// This initializer runs before main, so the environment is registered before any test starts.
// GoogleTest owns the object and deletes it.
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
    // An ASSERT cannot be used in a function that returns a value, so a failed load is recorded
    // and the negative id still goes to the caller.
    EXPECT_GE(image, 0) << "the fixture " << name << " loads";
    return image;
}

NView* PlainView(float width, float height, uint32 flags)
{
    return new NView(NRect(0, 0, width, height), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, flags);
}

ModuleView* FrameAround(NView* view)
{
    // The add-on only gives the frame a real image to own. The view comes from the caller, and its
    // size need not be 31 x 15.
    return new ModuleView(view, LoadFixture("sized_31x15.so"));
}

void ShowAndSettle(NWindow* window)
{
    window->Show();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle()) << "the window settles after Show";
}

void Close(NWindow* window)
{
    // Callers may already hold the lock, as the layout tests do, and then this takes it a second
    // time on the same thread.
    window->Lock();
    window->Quit();
}

std::vector<std::string> MapOf(const nelk::testing::Image& image, int32 left, int32 top,
    int32 width, int32 height, const Legend& legend)
{
    std::vector<std::string> rows;
    for (int32 y = top; y < top + height; y++) {
        std::string row;
        for (int32 x = left; x < left + width; x++) {
            char found = '?';
            // The bounds are tested before At, so a pixel outside the image stays '?'. Where two
            // legend entries share a colour, the first one wins.
            if (x >= 0 && y >= 0 && x < image.width && y < image.height) {
                for (const auto& [character, color] : legend) {
                    if (image.At(x, y) == nelk::testing::PixelOf(color)) {
                        found = character;
                        break;
                    }
                }
            }
            row += found;
        }
        rows.push_back(row);
    }
    return rows;
}

::testing::AssertionResult MapMatches(
    const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    bool same = actual.size() == expected.size();
    for (size_t y = 0; same && y < actual.size(); y++) {
        same = actual[y].size() == expected[y].size();
        for (size_t x = 0; same && x < actual[y].size(); x++)
            same = expected[y][x] == '.' || expected[y][x] == actual[y][x];
    }
    if (same)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "pixels differ\nexpected:      actual:\n";
    for (size_t y = 0; y < std::max(actual.size(), expected.size()); y++) {
        std::string want = y < expected.size() ? expected[y] : "";
        std::string have = y < actual.size() ? actual[y] : "";
        // Pads the expected row to 15 columns, the width of its heading, so a 13 character row
        // gets two spaces. Longer rows get one.
        failure << want << std::string(want.size() < 15 ? 15 - want.size() : 1, ' ') << have
                << "\n";
    }
    return failure;
}

} // namespace bar_testing
