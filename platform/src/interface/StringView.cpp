#include <nelk/stringview.h>

#include <algorithm>
#include <cmath>

namespace {

// The line's height while the fonts are not ready: that of the default 12-pixel font on a
// usual machine, so that a bar laid out before the fonts keeps its height after them.
constexpr float height_before_fonts = 14;

// How many whole pixels the pen's advance covers: it runs from the pen's pixel, so a width of
// 30.2 reaches into a 31st pixel.
float TextPixels(const NView& view, const std::string& text)
{
    return std::ceil(view.StringWidth(text.c_str()));
}

} // namespace

NStringView::NStringView(NRect frame, const char* name, const char* text, string_view_sizing sizing,
    uint32 resizing_mode, uint32 flags)
    : NView(frame, name, resizing_mode, flags)
    , text(text ? text : "")
    , sizing(sizing)
{
    Relayout();
}

void NStringView::SetText(const char* new_text)
{
    std::string value = new_text ? new_text : "";
    if (value == text)
        return;
    text = std::move(value);
    Relayout();
    Invalidate();
}

void NStringView::SetWidestText(const char* new_widest)
{
    widest = new_widest ? new_widest : "";
    Relayout();
    Invalidate();
}

float NStringView::Baseline() const
{
    font_height line;
    Font().GetHeight(&line);
    return line.ascent - 1;
}

void NStringView::SetAlignment(string_view_alignment new_alignment)
{
    if (new_alignment == alignment)
        return;
    alignment = new_alignment;
    Invalidate();
}

void NStringView::SetSizing(string_view_sizing new_sizing)
{
    sizing = new_sizing;
    Relayout();
}

void NStringView::SetMargin(int32 pixels)
{
    margin = std::max<int32>(pixels, 0);
    Relayout();
    Invalidate();
}

void NStringView::GetPreferredSize(float* width, float* height) const
{
    if (width)
        *width
            = std::max(TextPixels(*this, text), TextPixels(*this, widest)) + 2 * float(margin) - 1;
    if (height) {
        font_height line;
        Font().GetHeight(&line);
        float rows = line.ascent + line.descent;
        *height = rows > 0 ? rows - 1 : height_before_fonts;
    }
}

void NStringView::ResizeToPreferred()
{
    measured = Font().InitCheck() == N_OK;
    float width;
    float height;
    GetPreferredSize(&width, &height);
    if (width != Bounds().Width() || height != Bounds().Height())
        ResizeTo(width, height);
}

void NStringView::Relayout()
{
    measured = Font().InitCheck() == N_OK;
    if (sizing == N_STRING_VIEW_FIXED)
        return;
    float width;
    float height;
    GetPreferredSize(&width, &height);
    if (sizing == N_STRING_VIEW_GROW)
        width = std::max(width, Bounds().Width());
    if (width != Bounds().Width() || height != Bounds().Height())
        ResizeTo(width, height);
}

void NStringView::MessageReceived(NMessage* message)
{
    if (message->what != N_FONTS_READY) {
        NView::MessageReceived(message);
        return;
    }
    // Measured before the fonts were ready, the text and the line were nothing.
    Relayout();
    Invalidate();
}

void NStringView::Draw(NRect)
{
    if (!measured || text.empty())
        return;
    // Whole pixels, so the text starts on a pixel's left edge wherever it is aligned.
    float room = std::floor(Bounds().Width()) + 1 - 2 * float(margin);
    float spare = room - TextPixels(*this, text);
    float x = float(margin);
    if (alignment == N_ALIGN_RIGHT)
        x += spare;
    else if (alignment == N_ALIGN_CENTER)
        x += std::floor(spare / 2);
    DrawString(text.c_str(), NPoint(x, Baseline()));
}
