// One recorded drawing operation of a picture, in the recording view's coordinates. A line
// keeps its two points in the rectangle's left-top and right-bottom corners; a string keeps
// its baseline point in the left-top corner, its text, and the font it was drawn in, so that
// it replays as it was laid out.
#pragma once

#include <nelk/font.h>
#include <nelk/graphics.h>

#include <string>

namespace nelk::detail {

struct PictureOp {
    enum Kind { HighColor, LowColor, Line, StrokeRect, FillRect, String } kind;
    rgb_color color {};
    NRect rect {};
    pattern fill = N_SOLID_HIGH;
    std::string text {};
    NFont font {};
};

} // namespace nelk::detail
