// The kit's text view: whole-pixel sizes for fractional text widths (so the bar's frame keeps a
// margin of 4 on both sides), where each alignment puts the pen, and how each sizing follows
// a new text. Widths are checked against HarfBuzz's own shaping of the default face, not
// against the kit's measure.
#include "TextSupport.h"

#include "bar/LintraWindow.h"
#include "hosting/ModuleView.h"

#include <nelk/stringview.h>

#include <cmath>

namespace {

using nelk::testing::Image;
using nelk::testing::PixelOf;

// HarfBuzz's width of the text in the default face at size pixels.
double ReferenceWidth(float size, const char* text)
{
    return ShapedWidth(MatchedFile(""), size, text);
}

// The first and last columns of row y that hold this colour, or -1.
std::pair<int32, int32> ColumnsOf(const Image& image, int32 y, rgb_color color)
{
    int32 first = -1;
    int32 last = -1;
    for (int32 x = 0; x < image.width; x++) {
        if (image.At(x, y) != PixelOf(color))
            continue;
        if (first < 0)
            first = x;
        last = x;
    }
    return { first, last };
}

struct Fractional {
    float size;
    const char* text;
};

// Texts whose widths in the default face end between two pixels.
const Fractional fractional[] = {
    { 12, "12:34" },
    { 12, "\u21931.2M \u219134k" },
    { 13, "87%" },
    { 15, "Fri 18 Dec" },
    { 11, "+100%" },
};

TEST_F(Offscreen, AViewSizedToItsTextHasAWholeWidthAndTheBarsFrameKeepsFourPixelsEachSide)
{
    ASSERT_EQ(NFont::WaitForFonts(30000000), N_OK) << "the fonts never became ready";
    for (const Fractional& each : fractional) {
        double reference = ReferenceWidth(each.size, each.text);
        ASSERT_NE(reference, std::floor(reference))
            << each.text << " at " << each.size << " px no longer measures a fractional width";
        auto* text = new NStringView(NRect(), "text", nullptr);
        text->SetFont(NFont(nullptr, nullptr, each.size));
        text->SetText(each.text);
        float expected = float(std::ceil(reference)) + 2 * float(text->Margin()) - 1;
        EXPECT_EQ(text->Bounds().Width(), expected)
            << each.text << " at " << each.size << " px: the text's " << reference
            << " pixels, rounded up, and two margins";

        auto* frame = new ModuleView(text, -1);
        ShownWindow shown(NRect(0, 0, 199, 39));
        shown.window->AddChild(frame);
        // After the frame gave the module its grey, so that the view's own pixels stand out.
        text->SetViewColor(paper);
        shown.Show();
        Image image = nelk::testing::ReadWindow(shown.window);
        int32 row = int32(frame_border) + 1;
        auto [first, last] = ColumnsOf(image, row, paper);
        int32 frame_right = int32(std::floor(frame->Frame().right + 0.5f));
        EXPECT_EQ(first, frame_border) << each.text << ": the left margin";
        EXPECT_EQ(frame_right - last, frame_border)
            << each.text << ": the right margin (frame's last column " << frame_right
            << ", view's last column " << last << ")";
    }
}

// The pixels of a view of this width showing text in the given alignment, against text drawn
// by hand with its pen where that alignment puts it.
TEST_F(Offscreen, EachAlignmentPutsThePenOnAWholePixelBetweenTheMargins)
{
    ASSERT_EQ(NFont::WaitForFonts(30000000), N_OK) << "the fonts never became ready";
    const char* text = "12:34";
    const int32 width = 60; // pixels, 0 to 59
    const int32 margin = 3;
    float pixels = float(std::ceil(ReferenceWidth(12, text)));
    float spare = float(width - 2 * margin) - pixels;
    struct Case {
        string_view_alignment alignment;
        const char* name;
        float pen;
    };
    const Case cases[] = {
        { N_ALIGN_LEFT, "left", float(margin) },
        { N_ALIGN_CENTER, "centre", float(margin) + std::floor(spare / 2) },
        { N_ALIGN_RIGHT, "right", float(width - margin) - pixels },
    };
    font_height line;
    NFont().GetHeight(&line);
    for (const Case& each : cases) {
        Image drawn = DrawnImage(width, 20, [&](NView* view) {
            view->SetHighColor(ink_blue);
            view->DrawString(text, NPoint(each.pen, line.ascent - 1));
        });
        ShownWindow shown(NRect(0, 0, float(width - 1), 19));
        auto* view = new NStringView(NRect(0, 0, float(width - 1), 19), "text", text,
            N_STRING_VIEW_FIXED, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW);
        view->SetMargin(margin);
        view->SetAlignment(each.alignment);
        view->SetViewColor(paper);
        view->SetHighColor(ink_blue);
        shown.window->AddChild(view);
        shown.Show();
        Image shown_image = nelk::testing::ReadWindow(shown.window);
        std::map<uint32, char> legend = { { PixelOf(paper), '.' }, { PixelOf(ink_blue), '#' } };
        EXPECT_EQ(CharacterMap(shown_image, legend), CharacterMap(drawn, legend))
            << each.name << ": the pen at " << each.pen;
        EXPECT_GT(InkCount(shown_image), 0) << each.name << ": the text is drawn";
    }
}

// A view that counts the frame-change notices its window gives it.
class CountedStringView : public NStringView {
public:
    CountedStringView(const char* text, string_view_sizing sizing, const char* widest)
        : NStringView(NRect(0, 0, 49, 13), "text", text, sizing)
    {
        SetWidestText(widest);
    }
    void FrameResized(float width, float) override { widths.push_back(width); }
    std::vector<float> widths;
};

TEST_F(Offscreen, EachSizingFollowsANewTextAsItSaysAndTellsItsWindow)
{
    ASSERT_EQ(NFont::WaitForFonts(30000000), N_OK) << "the fonts never became ready";
    auto width_of
        = [](const char* text) { return float(std::ceil(ReferenceWidth(12, text))) + 2 * 2 - 1; };
    struct Case {
        string_view_sizing sizing;
        const char* widest;
        const char* name;
        float first, wide, narrow; // the widths after "88", then "888888", then "8"
    };
    const Case cases[] = {
        { N_STRING_VIEW_FIXED, nullptr, "fixed", 49, 49, 49 },
        { N_STRING_VIEW_FIT, nullptr, "fit", width_of("88"), width_of("888888"), width_of("8") },
        { N_STRING_VIEW_GROW, nullptr, "grow", 49, std::max(49.0f, width_of("888888")),
            std::max(49.0f, width_of("888888")) },
        { N_STRING_VIEW_FIT, "888", "fit, never narrower than \"888\"", width_of("888"),
            width_of("888888"), width_of("888") },
    };
    for (const Case& each : cases) {
        ShownWindow shown(NRect(0, 0, 199, 39));
        auto* view = new CountedStringView("88", each.sizing, each.widest);
        shown.window->AddChild(view);
        shown.Show();
        EXPECT_EQ(view->Bounds().Width(), each.first) << each.name << ", made with \"88\"";
        for (auto [text, expected] : { std::pair { "888888", each.wide }, { "8", each.narrow } }) {
            size_t notices = view->widths.size();
            ASSERT_TRUE(shown.window->Lock());
            float before = view->Bounds().Width();
            view->SetText(text);
            float after = view->Bounds().Width();
            shown.window->Unlock();
            ASSERT_TRUE(nelk::testing::WaitUntilIdle());
            EXPECT_EQ(after, expected) << each.name << ", then \"" << text << "\"";
            ASSERT_TRUE(shown.window->Lock());
            bool told = view->widths.size() > notices && view->widths.back() == after;
            bool untold = view->widths.size() == notices;
            shown.window->Unlock();
            if (after != before)
                EXPECT_TRUE(told) << each.name << ", \"" << text << "\": FrameResized(" << after
                                  << ") was not called";
            else
                EXPECT_TRUE(untold) << each.name << ", \"" << text << "\": a notice for no change";
        }
    }
}

} // namespace
