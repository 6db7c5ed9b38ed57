#include "support/TextModuleView.h"

#include <cmath>

namespace stock {

namespace {

constexpr float padding = 2;

// The inclusive height of a line of the default font: its ascent and descent, rounded up; 14,
// that of the default font on a usual machine, while the fonts are not ready.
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
    ResizeTo(Measure(this->text), Bounds().Height());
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

float TextModuleView::Measure(const std::string& line)
{
    measured = Font().InitCheck() == N_OK;
    return WidthFor(line);
}

void TextModuleView::SetText(std::string new_text)
{
    if (new_text == text)
        return;
    text = std::move(new_text);
    float width = Measure(text);
    if (sizing == Sizing::Grow)
        width = std::max(width, Bounds().Width());
    if (width != Bounds().Width())
        ResizeTo(width, Bounds().Height());
    Invalidate();
}

void TextModuleView::MessageReceived(NMessage* message)
{
    if (message->what != N_FONTS_READY) {
        NView::MessageReceived(message);
        return;
    }
    // Measured before the fonts were ready, the text and the line were nothing.
    float width = Measure(text);
    if (sizing == Sizing::Grow)
        width = std::max(width, Bounds().Width());
    float height = LineHeight();
    if (width != Bounds().Width() || height != Bounds().Height())
        ResizeTo(width, height);
    Invalidate();
}

void TextModuleView::Draw(NRect)
{
    if (!measured)
        return;
    SetHighColor(40, 40, 40);
    DrawString(text.c_str(), Pen(text));
}

} // namespace stock
