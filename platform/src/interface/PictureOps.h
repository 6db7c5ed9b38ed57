// One recorded drawing operation of a picture, in the recording view's coordinates. A line
// keeps its two points in the rectangle's left-top and right-bottom corners.
#pragma once

#include <nelk/graphics.h>

namespace nelk::detail {

struct PictureOp {
    enum Kind { HighColor, LowColor, Line, StrokeRect, FillRect } kind;
    rgb_color color {};
    NRect rect {};
    pattern fill = N_SOLID_HIGH;
};

} // namespace nelk::detail
