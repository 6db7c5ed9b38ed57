/*
 * Checks drawing by reading a window's pixels back and comparing them with a character map written
 * out by hand, or with a second window that draws the same shapes directly. Views get their
 * drawing as a callback, set before the window is shown. The parameterised cases cover single
 * primitives and their rounding; the separate tests cover clipping by ancestors, fractional
 * positions, and pictures replayed at an offset or into themselves.
 */
#include "tests/support/CaseName.h"
#include "tests/support/KitWindows.h"

using namespace window_testing;

namespace {

struct DrawingCase {
    const char* name;
    std::function<void(NView*)> draw;
    std::string expected;
};

// GoogleTest calls this to print the parameter; without it, a case holding a std::function would
// be shown as raw bytes.
void PrintTo(const DrawingCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each case draws black into a white 6 x 6 view at the window's origin.
class Drawing : public Offscreen, public ::testing::WithParamInterface<DrawingCase> { };

TEST_P(Drawing, CoversExactlyThePixelsOfItsRoundedPoints)
{
    ShownWindow shown(NRect(0, 0, 5, 5));
    auto* view = new DrawnView(NRect(0, 0, 5, 5), [](NView* view) {
        view->SetHighColor(black);
        GetParam().draw(view);
    });
    shown.window->AddChild(view);
    shown.Show();
    auto image = nelk::testing::ReadWindow(shown.window);
    ASSERT_EQ(image.width, 6);
    ASSERT_EQ(image.height, 6);
    EXPECT_EQ(CharacterMap(image, basic_legend), GetParam().expected) << GetParam().name;
}

// Coordinates round to the nearest pixel with halves going up, and both ends are covered after
// rounding: 0.5 to 2.5 becomes 1 to 3, three pixels, while 0.49 to 1.49 becomes 0 to 1, and 1.2 to
// 1.4 becomes the single row 1. Swapped ends cover the same pixels, so the rectangle (3, 3, 1, 2)
// fills columns 1 to 3 and rows 2 to 3.
INSTANTIATE_TEST_SUITE_P(Primitives, Drawing,
    ::testing::Values(DrawingCase { "a line includes both end points",
                          [](NView* v) { v->StrokeLine(NPoint(1, 1), NPoint(4, 1)); },
                          Rows({ "......", ".####.", "......", "......", "......", "......" }) },
        DrawingCase { "an inverted line draws the same pixels",
            [](NView* v) { v->StrokeLine(NPoint(1, 4), NPoint(1, 1)); },
            Rows({ "......", ".#....", ".#....", ".#....", ".#....", "......" }) },
        DrawingCase { "a diagonal", [](NView* v) { v->StrokeLine(NPoint(0, 0), NPoint(5, 5)); },
            Rows({ "#.....", ".#....", "..#...", "...#..", "....#.", ".....#" }) },
        DrawingCase { "FillRect covers left to right and top to bottom inclusive",
            [](NView* v) { v->FillRect(NRect(1, 2, 3, 3)); },
            Rows({ "......", "......", ".###..", ".###..", "......", "......" }) },
        DrawingCase { "an inverted rectangle still fills",
            [](NView* v) { v->FillRect(NRect(3, 3, 1, 2)); },
            Rows({ "......", "......", ".###..", ".###..", "......", "......" }) },
        DrawingCase { "StrokeRect is its four edges",
            [](NView* v) { v->StrokeRect(NRect(0, 1, 4, 4)); },
            Rows({ "......", "#####.", "#...#.", "#...#.", "#####.", "......" }) },
        DrawingCase { "a coordinate halfway between pixels goes right and down",
            [](NView* v) { v->FillRect(NRect(0.5, 0.5, 2.5, 2.5)); },
            Rows({ "......", ".###..", ".###..", ".###..", "......", "......" }) },
        DrawingCase { "coordinates below the half round to the nearer pixel",
            [](NView* v) { v->FillRect(NRect(0.49, 1.2, 1.49, 1.4)); },
            Rows({ "......", "##....", "......", "......", "......", "......" }) },
        DrawingCase { "an inverted fractional line still draws",
            [](NView* v) { v->StrokeLine(NPoint(2.5, 3), NPoint(2.5, 2.5)); },
            Rows({ "......", "......", "......", "...#..", "......", "......" }) },
        DrawingCase { "drawing outside the view is clipped",
            [](NView* v) { v->FillRect(NRect(-10, 4, 100, 100)); },
            Rows({ "......", "......", "......", "......", "######", "######" }) },
        DrawingCase { "the high colour applies to what follows it",
            [](NView* v) {
                v->StrokeLine(NPoint(0, 0), NPoint(5, 0));
                v->SetHighColor(red);
                // Pixel (5, 0) belongs to both lines; the expected r in that corner shows the
                // later one painted over the first.
                v->StrokeLine(NPoint(5, 0), NPoint(5, 5));
            },
            Rows({ "#####r", ".....r", ".....r", ".....r", ".....r", ".....r" }) }),
    case_testing::CaseName<DrawingCase>);

TEST_F(Offscreen, ChildrenAreClippedByTheirAncestorsAndPaintedAfterTheirViewColour)
{
    ShownWindow shown(NRect(0, 0, 7, 5));
    auto* parent = new DrawnView(NRect(1, 1, 4, 4));
    parent->SetViewColor(blue);
    // The child reaches past its parent's right and bottom edges.
    auto* child = new DrawnView(NRect(2, 1, 6, 6), [](NView* view) {
        view->SetHighColor(black);
        // The child's origin is at window (3, 2): the parent's (1, 1) plus its own (2, 1). The
        // parent ends at column and row 4, so of the five diagonal pixels only (3, 2) and (4, 3)
        // stay visible; the next, (5, 4), is already outside.
        view->StrokeLine(NPoint(0, 0), NPoint(4, 4));
    });
    child->SetViewColor(red);
    parent->AddChild(child);
    auto* backdrop = new DrawnView(NRect(0, 0, 7, 5));
    backdrop->SetViewColor(white);
    shown.window->AddChild(backdrop);
    shown.window->AddChild(parent);
    shown.Show();
    EXPECT_EQ(CharacterMap(nelk::testing::ReadWindow(shown.window), basic_legend),
        Rows({ "........", ".bbbb...", ".bb#r...", ".bbr#...", ".bbrr...", "........" }));
}

TEST_F(Offscreen, AViewAtAFractionalPlaceDrawsWhatTheWindowWould)
{
    ShownWindow shown(NRect(0, 0, 5, 2));
    auto* backdrop = new DrawnView(NRect(0, 0, 5, 2));
    shown.window->AddChild(backdrop);
    // Its origin is at 1.5, so its coordinate 0 lands on pixel 2 and its 1.5 on pixel 3.
    auto* view = new DrawnView(NRect(1.5, 0, 4.5, 2), [](NView* view) {
        view->SetHighColor(black);
        // The origin is added before rounding: 1.5 + 1.5 is 3. Rounding the two apart would give 2
        // + 2 and end the line at pixel 4.
        view->StrokeLine(NPoint(0, 1), NPoint(1.5, 1));
    });
    shown.window->AddChild(view);
    shown.Show();
    EXPECT_EQ(CharacterMap(nelk::testing::ReadWindow(shown.window), basic_legend, 0, 1, 6, 1),
        Rows({ "..##.." }));
}

TEST_F(Offscreen, APictureReplayedAtAnOffsetEqualsDrawingDirectly)
{
    // Every shape is shifted by the same amount, so one set of calls serves both for recording
    // without an offset and for drawing directly at (2, 3).
    auto draw = [](NView* view, NPoint at) {
        view->SetHighColor(red);
        view->FillRect(NRect(0, 0, 2, 1).OffsetByCopy(at.x, at.y));
        view->SetHighColor(black);
        view->StrokeRect(NRect(0, 0, 3, 3).OffsetByCopy(at.x, at.y));
        view->StrokeLine(NPoint(0, 3) + at, NPoint(3, 0) + at);
    };
    // Declared before the window whose view draws it by reference, so it is destroyed after that
    // window.
    NPicture picture;
    ShownWindow recorded(NRect(0, 0, 7, 7));
    auto* replaying = new DrawnView(NRect(0, 0, 7, 7));
    recorded.window->AddChild(replaying);
    replaying->BeginPicture(&picture);
    draw(replaying, NPoint());
    EXPECT_EQ(replaying->EndPicture(), &picture);
    EXPECT_GT(picture.CountOperations(), 0);
    // Set after EndPicture, so it is not recorded. The picture uses only red and black, so a
    // colour left behind by the replay would fail the last check.
    replaying->SetHighColor(blue);
    replaying->draw = [&](NView* view) { view->DrawPicture(&picture, NPoint(2, 3)); };
    recorded.Show();

    ShownWindow direct(NRect(100, 0, 107, 7));
    direct.window->AddChild(
        new DrawnView(NRect(0, 0, 7, 7), [&](NView* view) { draw(view, NPoint(2, 3)); }));
    direct.Show();
    EXPECT_EQ(CharacterMap(nelk::testing::ReadWindow(recorded.window), basic_legend),
        CharacterMap(nelk::testing::ReadWindow(direct.window), basic_legend));
    EXPECT_EQ(replaying->HighColor(), blue) << "replaying keeps the view's own colours";
}

// Under AddressSanitizer the replay once read the operations it was appending to after they
// had moved (heap-use-after-free); in a plain build the recorded picture and its pixels show
// what went wrong, when the moved operations lose their text or read as others.
TEST_F(Offscreen, APictureReplayedIntoItselfWhileItRecordsReplaysWhatItHeldBefore)
{
    auto draw = [](NView* view, NPoint at) {
        view->SetHighColor(red);
        view->FillRect(NRect(0, 0, 2, 1).OffsetByCopy(at.x, at.y));
        view->SetHighColor(black);
        view->StrokeLine(NPoint(0, 3) + at, NPoint(3, 0) + at);
        view->DrawString("Hg", NPoint(1, 12) + at);
    };
    NPicture picture;
    ShownWindow recorded(NRect(0, 0, 23, 23));
    auto* replaying = new DrawnView(NRect(0, 0, 23, 23));
    recorded.window->AddChild(replaying);
    replaying->BeginPicture(&picture);
    draw(replaying, NPoint());
    // Must be read before the picture is drawn into itself, which appends to the same operations.
    int32 held = picture.CountOperations();
    // Once with the operations it holds now, and once more with those and their copy.
    replaying->DrawPicture(&picture, NPoint(6, 6));
    replaying->EndPicture();
    // The copy, then the replay's restoring of the view's two colours.
    EXPECT_EQ(picture.CountOperations(), 2 * held + 2);
    // Replayed without a further offset, since the second copy already carries its (6, 6) in the
    // recording.
    replaying->draw = [&](NView* view) { view->DrawPicture(&picture, NPoint()); };
    recorded.Show();

    ShownWindow direct(NRect(100, 0, 123, 23));
    direct.window->AddChild(new DrawnView(NRect(0, 0, 23, 23), [&](NView* view) {
        draw(view, NPoint());
        // Drawn second, as in the recording, so that where the two sets overlap the same one ends
        // up on top.
        draw(view, NPoint(6, 6));
    }));
    direct.Show();
    nelk::testing::Image replayed = nelk::testing::ReadWindow(recorded.window);
    EXPECT_TRUE(replayed == nelk::testing::ReadWindow(direct.window))
        << CharacterMap(replayed, basic_legend);
}

} // namespace
