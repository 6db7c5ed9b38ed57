// A view that shows one line of text.
//
// An NStringView draws its text in its font and high colour over its view colour, on its top
// line, aligned to its left, its centre or its right, between margins of view colour. It measures
// in whole pixels: its preferred width covers ceil(StringWidth) pixels of text and a margin on each
// side, and its preferred height is its font's ascent and descent (whole pixels already, see
// font_height), whatever the text, so that the line's height does not change with what it
// says. A view sized to its text therefore has a whole width, and a parent that places it at a
// whole point keeps its own margins whole too.
//
// Sizing. N_STRING_VIEW_FIXED keeps the frame the view was given; N_STRING_VIEW_FIT takes the
// preferred size for every new text; N_STRING_VIEW_GROW takes the preferred height, and the
// preferred width when that is wider, so that a text that changes often does not make its
// neighbours dance. The view has frame-change notices (N_FRAME_EVENTS) unless its flags are
// given, so a parent such as the bar lays itself out again when it resizes itself.
//
// Fonts that become ready later. Until the fonts are set up (nelk/font.h) text measures as
// nothing; the view then draws none of it (not a text cut short) and, when N_FONTS_READY comes,
// measures again, resizes as its sizing says and draws. A subclass that handles messages of
// its own hands the others to NStringView::MessageReceived. After SetFont, call
// ResizeToPreferred (or set the text again) to measure in the new font.
//
// Like every view, it is used on its window's thread, with the window locked.
#pragma once

#include <nelk/interface.h>

#include <string>

enum string_view_alignment : uint32 {
    N_ALIGN_LEFT = 0,
    N_ALIGN_CENTER = 1,
    N_ALIGN_RIGHT = 2,
};

enum string_view_sizing : uint32 {
    N_STRING_VIEW_FIXED = 0,
    N_STRING_VIEW_FIT = 1,
    N_STRING_VIEW_GROW = 2,
};

class NELK_API NStringView : public NView {
public:
    // The frame's size counts for N_STRING_VIEW_FIXED only; the other sizings measure the
    // text at once (nothing while the fonts are not ready) and take their size from it.
    NStringView(NRect frame, const char* name, const char* text,
        string_view_sizing sizing = N_STRING_VIEW_FIT,
        uint32 resizing_mode = N_FOLLOW_LEFT | N_FOLLOW_TOP,
        uint32 flags = N_WILL_DRAW | N_FRAME_EVENTS);

    // Null is "". Resizes as the sizing says, and redraws when the text changed.
    void SetText(const char* text);
    const char* Text() const { return text.c_str(); }

    void SetAlignment(string_view_alignment new_alignment);
    string_view_alignment Alignment() const { return alignment; }

    void SetSizing(string_view_sizing new_sizing);
    string_view_sizing Sizing() const { return sizing; }

    // A text at least as wide as any the view will show ("+100%"): the preferred width is
    // never less than this text's, so that a number that changes does not resize the view
    // (shown at the right, it does not move its digits either). Null or "" for none.
    void SetWidestText(const char* text);
    const char* WidestText() const { return widest.c_str(); }

    // Whole pixels of view colour left and right of the text (2 unless set; negative is 0).
    void SetMargin(int32 pixels);
    int32 Margin() const { return margin; }

    // The size that shows the whole text, in the inclusive coordinates of a frame: a width of
    // ceil(StringWidth) + 2 * Margin() - 1 (of the text or the widest text, whichever is
    // wider) and a height of ascent + descent - 1. While the fonts are not ready the text's
    // width is 0 and the height that of a 12-pixel line (14).
    void GetPreferredSize(float* width, float* height) const;
    // Resizes the view to its preferred size, whatever its sizing.
    void ResizeToPreferred();
    // The row the line stands on, for a subclass that draws the line itself: the font's
    // ascent less one.
    float Baseline() const;

    void Draw(NRect update) override;
    void MessageReceived(NMessage* message) override;

private:
    // Measures again and resizes as the sizing says.
    void Relayout();

    std::string text;
    std::string widest;
    string_view_alignment alignment = N_ALIGN_LEFT;
    string_view_sizing sizing;
    int32 margin = 2;
    // Whether the text was last measured with the fonts ready: until then nothing is drawn.
    bool measured = false;
};
