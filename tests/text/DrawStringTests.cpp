// DrawString's pixels: where the ink goes, its colours, its clip, the pixel rule for the
// baseline, pictures, and text that is not UTF-8.
#include "TextSupport.h"
#include "tests/support/CaseName.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using nelk::testing::Image;
using nelk::testing::PixelOf;

// The shift picks the channel: 0, 8 or 16 for blue, green and red. The cast to uint8 drops the
// bits above it, so 0xff2040c0 shifted by 8 gives 0x40.
uint8 Channel(uint32 pixel, int shift)
{
    return uint8(pixel >> shift);
}

// The two ends may come in either order, since the paper can be the brighter one in one channel
// and the darker in another. Both ends count as inside.
bool Between(uint8 value, uint8 a, uint8 b)
{
    return value >= std::min(a, b) && value <= std::max(a, b);
}

// Where a string's ink fell, against the box it must keep to.
struct Ink {
    // A pixel counted here is counted under full or partial as well, so a stray pixel shows up
    // twice in the tallies.
    int32 outside_box = 0;
    // Counts channels rather than pixels, so one bad pixel can add up to three.
    int32 off_the_blend = 0; // a channel outside the range from the paper to the high colour
    int32 full = 0;
    int32 partial = 0;
    int32 on_baseline_row = 0;
    int32 below_baseline_row = 0;
};

// Ink is whatever differs from the paper, so the image has to have been painted in the paper
// colour before the string was drawn. The four bounds are inclusive. An image without ink gives
// zeros throughout, which is why callers also ask for some full and partial pixels.
Ink InkOf(const Image& image, rgb_color high, int32 left, int32 right, int32 top, int32 bottom,
    int32 baseline)
{
    Ink ink;
    uint32 paper_pixel = PixelOf(paper);
    uint32 high_pixel = PixelOf(high);
    for (int32 y = 0; y < image.height; y++) {
        for (int32 x = 0; x < image.width; x++) {
            uint32 pixel = image.At(x, y);
            if (pixel == paper_pixel)
                continue;
            // Adds one for a pixel outside, even when both its column and its row are off the box.
            ink.outside_box += x < left || x > right || y < top || y > bottom;
            ink.on_baseline_row += y == baseline;
            ink.below_baseline_row += y > baseline;
            if (pixel == high_pixel) {
                ink.full++;
                continue;
            }
            ink.partial++;
            // One coverage mixes all three channels, and a mix of two values cannot leave the
            // range between them. A channel that does was blended over something else, or with
            // another colour.
            for (int shift : { 0, 8, 16 }) {
                if (!Between(Channel(pixel, shift), Channel(paper_pixel, shift),
                        Channel(high_pixel, shift)))
                    ink.off_the_blend++;
            }
        }
    }
    return ink;
}

// Two strings share the checks: one without descenders, which must leave the rows under the
// baseline empty, and one whose letters must reach below it.
TEST_F(Offscreen, DrawStringInksOnlyItsBoxInTheHighColourBlendedOverWhatIsThere)
{
    NFont font(nullptr, nullptr, 16);
    font_height height;
    font.GetHeight(&height);
    const int32 pen = 6;
    const int32 baseline = 22;
    struct Line {
        const char* text;
        bool descends;
    };
    for (Line line : { Line { "Illinois AV", false }, Line { "gjpqy", true } }) {
        Image image = DrawnImage(120, 34, [&](NView* view) {
            view->SetFont(font);
            view->SetHighColor(ink_blue);
            view->DrawString(line.text, NPoint(pen, baseline));
        });
        // The last column the advance touches, counted from the pen. With a width of 70.6 the text
        // spans 6 to 76.6, so column 76 is partly covered and still belongs to the box.
        int32 right = pen + int32(std::floor(font.StringWidth(line.text)));
        // The baseline row is itself the lowest row of the ascent, hence the 1. An ascent of 15
        // gives rows 8 to 22, fifteen in all, and a descent of 4 then adds rows 23 to 26.
        int32 top = baseline - int32(height.ascent) + 1;
        int32 bottom = baseline + int32(height.descent);
        Ink ink = InkOf(image, ink_blue, pen, right, top, bottom, baseline);
        // Serves the failure messages alone, so that a misplaced pixel can be seen in its
        // surroundings.
        std::string map = CharacterMap(image, { { '.', paper }, { '#', ink_blue } });
        EXPECT_EQ(ink.outside_box, 0) << line.text << ": ink outside columns " << pen << " to "
                                      << right << " and rows " << top << " to " << bottom << "\n"
                                      << map;
        EXPECT_GT(ink.full, 0) << line.text << ": the stems are exactly the high colour\n" << map;
        EXPECT_GT(ink.partial, 0) << line.text << ": edges are blended";
        EXPECT_EQ(ink.off_the_blend, 0) << line.text << ": every partial pixel lies between "
                                        << "the paper and the high colour";
        EXPECT_GT(ink.on_baseline_row, 0) << line.text << ": the letters stand on the baseline row";
        if (line.descends)
            EXPECT_GT(ink.below_baseline_row, 0) << line.text << " reaches below the baseline";
        else
            EXPECT_EQ(ink.below_baseline_row, 0) << line.text << " has nothing below the baseline";
    }
}

// Rectangles include their last column: the parent covers columns 0 to 29 and the writer 0 to 44.
// Columns 30 to 44 therefore lie within the drawing view but outside its parent, and there the
// ancestor's clip alone holds the string back.
TEST_F(Offscreen, DrawStringIsClippedByItsViewAndItsAncestors)
{
    // The drawing view reaches past its parent's right edge; its string runs past both.
    ShownWindow shown(NRect(0, 0, 59, 19));
    auto* parent = new DrawnView(NRect(0, 0, 29, 19));
    parent->SetViewColor(paper);
    auto* writer = new DrawnView(NRect(0, 0, 44, 19), [](NView* view) {
        view->SetHighColor(black);
        view->DrawString("WWWWWWWWWWWW", NPoint(2, 14));
    });
    writer->SetViewColor(paper);
    parent->AddChild(writer);
    // The neighbour is painted first, so that a spill would land on it.
    auto* neighbour = new DrawnView(NRect(30, 0, 59, 19));
    neighbour->SetViewColor(red);
    shown.window->AddChild(neighbour);
    shown.window->AddChild(parent);
    shown.Show();
    Image image = nelk::testing::ReadWindow(shown.window);
    int32 at_edge = 0;
    for (int32 y = 0; y < 20; y++) {
        for (int32 x = 30; x < 60; x++)
            ASSERT_EQ(image.At(x, y), PixelOf(red)) << "the neighbour's pixel " << x << ", " << y;
        // The last five columns inside the parent must hold some ink. Without this, a string that
        // was never drawn, or was cut too early, would pass the check on the neighbour.
        for (int32 x = 25; x < 30; x++)
            at_edge += image.At(x, y) != PixelOf(paper);
    }
    EXPECT_GT(at_edge, 0) << "the string is drawn up to the parent's edge";
}

// The view draws its whole string each time, so on the second pass it is the clip to the invalid
// area that must keep the new colour within columns 0 to 9.
TEST_F(Offscreen, DrawStringInARedrawTouchesOnlyTheAreaRedrawn)
{
    ShownWindow shown(NRect(0, 0, 39, 19));
    rgb_color colour = black;
    // The colour is captured by reference, so that the redraw picks up the value assigned after
    // the first drawing.
    auto* view = new DrawnView(NRect(0, 0, 39, 19), [&](NView* view) {
        view->SetHighColor(colour);
        view->DrawString("MMMMMM", NPoint(1, 14));
    });
    view->SetViewColor(white);
    shown.window->AddChild(view);
    shown.Show();
    ASSERT_TRUE(shown.window->Lock());
    colour = red;
    view->Invalidate(NRect(0, 0, 9, 19));
    shown.window->UpdateIfNeeded();
    shown.window->Unlock();
    // An exposure presents the whole framebuffer as it is, without drawing.
    NMessage exposed(N_WINDOW_EXPOSED);
    // The area is the whole window, so that red ink which spilled into the framebuffer beyond
    // column 9 also reaches the window and is seen by the read below.
    exposed.AddRect("area", shown.window->Bounds());
    shown.window->PostMessage(&exposed);
    // A posted message is handled later, so the pixels are read once the exposure has been dealt
    // with.
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    Image image = nelk::testing::ReadWindow(shown.window);
    int32 red_inside = 0;
    int32 red_outside = 0;
    for (int32 y = 0; y < 20; y++) {
        for (int32 x = 0; x < 40; x++) {
            uint32 pixel = image.At(x, y);
            // Black text over white gives greys, whose red and green are equal. Red over white
            // lowers green but keeps red high, so even a faintly covered edge pixel of the new
            // text is told from the old.
            bool reddish = Channel(pixel, 16) > Channel(pixel, 8);
            (x < 10 ? red_inside : red_outside) += reddish;
        }
    }
    EXPECT_GT(red_inside, 0) << "the redrawn area has the new colour";
    EXPECT_EQ(red_outside, 0) << "nothing outside the redrawn area changed";
}

struct BaselineCase {
    const char* name;
    NPoint baseline;
    int32 shift; // columns right of the drawing at (10, 20)
};

// Found by the test framework through the argument's namespace, so a failing case is shown by its
// name rather than as raw bytes.
void PrintTo(const BaselineCase& c, std::ostream* out)
{
    *out << c.name;
}

class Baseline : public Offscreen, public ::testing::WithParamInterface<BaselineCase> { };

// Compares a drawing at the case's baseline with one at the whole pixel (10, 20), moved right by
// the expected number of columns. Equal pixels mean the fraction chose the pixel and left no trace
// in the glyphs' shapes.
TEST_P(Baseline, GoesThroughThePixelRule)
{
    auto draw = [](NPoint baseline) {
        return DrawnImage(60, 30, [baseline](NView* view) {
            view->SetHighColor(ink_blue);
            view->DrawString("Lintra", baseline);
        });
    };
    Image reference = draw(NPoint(10, 20));
    Image image = draw(GetParam().baseline);
    // Two blank images would match as well, so the reference must hold ink first.
    ASSERT_GT(InkCount(reference), 0);
    int32 shift = GetParam().shift;
    int32 differing = 0;
    for (int32 y = 0; y < image.height; y++) {
        // With a shift of 2 and a width of 60, x runs from 0 to 57: the image's first two columns
        // and the reference's last two have no partner and are left out.
        for (int32 x = 0; x + shift < image.width; x++)
            differing += image.At(x + shift, y) != reference.At(x, y);
    }
    EXPECT_EQ(differing, 0) << GetParam().name;
}

// The expected pixel is the floor of the coordinate plus a half: 10.49 gives 10, 9.5 gives 10 and
// 10.5 gives 11. The last of these tells the rule from rounding halves to even, which would give
// 10 for both 9.5 and 10.5.
INSTANTIATE_TEST_SUITE_P(Text, Baseline,
    ::testing::Values(BaselineCase { "fractions below the half", NPoint(10.2f, 20.3f), 0 },
        BaselineCase { "fractions just below the half", NPoint(10.49f, 20.49f), 0 },
        BaselineCase { "halves from below round up", NPoint(9.5f, 19.5f), 0 },
        BaselineCase { "a half to the right is the next pixel", NPoint(10.5f, 20), 1 },
        BaselineCase { "two and a bit to the right", NPoint(12.3f, 19.8f), 2 }),
    case_testing::CaseName<BaselineCase>);

// Converting a NaN, an infinity or a float beyond the integer's range to int32 is undefined in
// C++, so such baselines have to be settled before the conversion. 3e9, for one, is above the
// int32 maximum of 2147483647.
TEST_F(Offscreen, BaselinesTheRuleRangeChecksDrawNothingOrAtItsLimit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    auto draw = [](NPoint baseline) {
        return DrawnImage(30, 20, [baseline](NView* view) {
            view->SetHighColor(black);
            view->DrawString("Hg", baseline);
        });
    };
    EXPECT_EQ(draw(NPoint(nan, nan)), draw(NPoint(0, 0))) << "NaN lands on pixel 0";
    // The values leave the range to either side and in either coordinate; the last is twice the
    // limit itself, finite and far smaller than 1e30.
    for (NPoint far : { NPoint(1e30f, 10), NPoint(-1e30f, 10), NPoint(10, 3e9f),
             NPoint(-infinity, infinity), NPoint(float(nelk::coordinate_limit) * 2, 0) })
        EXPECT_EQ(InkCount(draw(far)), 0) << far.x << ", " << far.y << " is far outside";
}

TEST_F(Offscreen, APictureReplaysItsStringsInTheirOwnFontAtAnOffset)
{
    NFont bold(nullptr, "Bold", 15);
    NPicture picture;
    NView recorder(NRect(0, 0, 10, 10), nullptr, 0, 0);
    // Set before the recording begins, so the picture has to take along the font in force at its
    // start, while the colour is set during the recording.
    recorder.SetFont(bold);
    recorder.BeginPicture(&picture);
    recorder.SetHighColor(red);
    recorder.DrawString("Picture", NPoint(2, 14));
    recorder.EndPicture();
    Image replayed = DrawnImage(80, 30, [&](NView* view) {
        // A font unlike the recorded one, so that a replay which used the target view's font would
        // differ from the direct drawing.
        view->SetFont(NFont(nullptr, nullptr, 9));
        view->DrawPicture(&picture, NPoint(5, 6));
    });
    Image direct = DrawnImage(80, 30, [&](NView* view) {
        view->SetFont(bold);
        view->SetHighColor(red);
        // The recorded place (2, 14) plus the picture's offset (5, 6) makes (7, 20).
        view->DrawString("Picture", NPoint(7, 20));
    });
    EXPECT_GT(InkCount(direct), 0);
    EXPECT_TRUE(replayed == direct) << "the replayed string has the recorded font and place";
}

TEST_F(Offscreen, AFamilyThatDoesNotExistDrawsInTheFaceThatStandsIn)
{
    NFont missing("No Such Family Anywhere", nullptr, 14);
    // Built from the family and style that the first font reports, so the comparison ties those
    // names to the face that is really drawn.
    NFont stand_in(missing.Family(), missing.Style(), 14);
    auto draw = [](const NFont& font) {
        return DrawnImage(80, 24, [font](NView* view) {
            view->SetFont(font);
            view->SetHighColor(black);
            view->DrawString("Stand in", NPoint(2, 17));
        });
    };
    Image image = draw(missing);
    EXPECT_GT(InkCount(image), 0);
    EXPECT_TRUE(image == draw(stand_in)) << "drawn in " << missing.Family();
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    const char* replaced; // the same text with U+FFFD for each stray byte
};

void PrintTo(const Utf8Case& c, std::ostream* out)
{
    *out << c.name;
}

class InvalidUtf8 : public Offscreen, public ::testing::WithParamInterface<Utf8Case> { };

// The broken text must match its spelled-out replacement both in pixels and in measured width, so
// drawing and measuring have to split the bytes alike.
TEST_P(InvalidUtf8, DrawsAReplacementGlyphForEachStrayByte)
{
    const Utf8Case& c = GetParam();
    // The bytes and their terminator alone in a block of their own, so that reading past
    // them is caught by the address sanitizer.
    auto exact = std::make_unique<char[]>(c.bytes.size() + 1);
    // The length plus one copies the terminator too, which DrawString needs to find the end.
    std::memcpy(exact.get(), c.bytes.c_str(), c.bytes.size() + 1);
    auto draw = [](const char* text) {
        return DrawnImage(90, 20, [text](NView* view) {
            view->SetHighColor(black);
            view->DrawString(text, NPoint(2, 14));
        });
    };
    Image image = draw(exact.get());
    EXPECT_GT(InkCount(image), 0) << c.name;
    EXPECT_TRUE(image == draw(c.replaced)) << c.name;
    EXPECT_FLOAT_EQ(NFont().StringWidth(exact.get()), NFont().StringWidth(c.replaced)) << c.name;
}

// Each byte of a broken sequence gets its own replacement, not one for the whole: E2 82 gives two.
// After a rejected lead byte, its continuation bytes are stray in turn, so C0 AF gives two and the
// slash after them stays a slash. The letter b after FF is a separate literal because a hex escape
// would otherwise swallow it as another digit.
INSTANTIATE_TEST_SUITE_P(Text, InvalidUtf8,
    ::testing::Values(Utf8Case { "a truncated two-byte sequence", "a\xC3", "a\uFFFD" },
        Utf8Case { "a truncated three-byte sequence", "a\xE2\x82", "a\uFFFD\uFFFD" },
        Utf8Case {
            "a four-byte sequence cut at the end", "ab\xF0\x9F\x98", "ab\uFFFD\uFFFD\uFFFD" },
        Utf8Case { "an overlong slash", "\xC0\xAF/", "\uFFFD\uFFFD/" },
        Utf8Case { "an overlong three-byte form", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD" },
        Utf8Case { "a lone continuation byte", "\x80x", "\uFFFDx" },
        Utf8Case { "a 0xFF byte", "\xFF", "\uFFFD" },
        Utf8Case { "a 0xFF byte between letters",
            "a\xFF"
            "b",
            "a\uFFFD"
            "b" },
        Utf8Case { "a UTF-16 surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD" },
        Utf8Case { "past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" }),
    case_testing::CaseName<Utf8Case>);

} // namespace
