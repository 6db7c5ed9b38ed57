/*
 * Draws a short text at the right of a rectangle, ringed in the ground colour, and leaves the
 * view's font and high colour changed.
 */
#include "support/Figure.h"

#include <cmath>

namespace stock {

NFont FigureFont()
{
    return NFont(nullptr, "Bold", 11);
}

void DrawFigure(NView* view, const std::string& text, NRect bounds)
{
    NFont font = FigureFont();
    view->SetFont(font);
    font_height height;
    font.GetHeight(&height);
    float width = std::ceil(font.StringWidth(text.c_str()));
    // The +1 is for inclusive pixels: with right 41 and width 20 the pen starts at 20 and the text
    // ends at 39.
    NPoint pen(bounds.right - 2 - width + 1,
        std::floor(bounds.top
            + (bounds.Height() + std::ceil(height.ascent) - std::ceil(height.descent)) / 2));
    view->SetHighColor(graph_ground);
    for (float dx = -1; dx <= 1; dx++) {
        for (float dy = -1; dy <= 1; dy++) {
            if (dx != 0 || dy != 0)
                view->DrawString(text.c_str(), NPoint(pen.x + dx, pen.y + dy));
        }
    }
    view->SetHighColor(figure_ink);
    view->DrawString(text.c_str(), pen);
}

} // namespace stock
