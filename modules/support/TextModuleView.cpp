#include "support/TextModuleView.h"

#include <cmath>

namespace stock {

namespace {

constexpr float padding = 2;

// The inclusive height of a line of the default font: its ascent and descent, rounded up.
float LineHeight()
{
    font_height height;
    NFont().GetHeight(&height);
    float rows = std::ceil(height.ascent) + std::ceil(height.descent);
    return rows > 0 ? rows - 1 : 14;
}

} // namespace

TextModuleView::TextModuleView(const char* name, std::string text, Sizing sizing)
    : NView(NRect(0, 0, 0, LineHeight()), name, N_FOLLOW_LEFT | N_FOLLOW_TOP,
        N_WILL_DRAW | N_FRAME_EVENTS)
    , text(std::move(text))
    , sizing(sizing)
{
    ResizeTo(WidthFor(this->text), Bounds().Height());
}

float TextModuleView::WidthFor(const std::string& line) const
{
    // The advance runs from the pen's pixel; the last pixel it covers is one before its end.
    float advance = std::ceil(StringWidth(line.c_str()));
    if (!widest.empty())
        advance = std::max(advance, std::ceil(StringWidth(widest.c_str())));
    return advance + 2 * padding - 1;
}

void TextModuleView::SetWidest(std::string new_widest)
{
    widest = std::move(new_widest);
    float width = WidthFor(text);
    if (sizing == Sizing::Grow)
        width = std::max(width, Bounds().Width());
    if (width != Bounds().Width())
        ResizeTo(width, Bounds().Height());
    Invalidate();
}

NPoint TextModuleView::Pen(const std::string& line) const
{
    font_height height;
    Font().GetHeight(&height);
    float x = padding;
    if (!widest.empty())
        x = Bounds().Width() - padding + 1 - std::ceil(StringWidth(line.c_str()));
    return NPoint(x, std::ceil(height.ascent) - 1);
}

void TextModuleView::SetText(std::string new_text)
{
    if (new_text == text)
        return;
    text = std::move(new_text);
    float width = WidthFor(text);
    if (sizing == Sizing::Grow)
        width = std::max(width, Bounds().Width());
    if (width != Bounds().Width())
        ResizeTo(width, Bounds().Height());
    Invalidate();
}

void TextModuleView::Draw(NRect)
{
    SetHighColor(40, 40, 40);
    DrawString(text.c_str(), Pen(text));
}

} // namespace stock
