#include "interface/ToolTipPlace.h"

#include <algorithm>

namespace nelk::detail {

NRect ToolTipFrame(NPoint pointer, float width, float height, NRect screen)
{
    float top = pointer.y - tooltip_gap - height;
    if (top < screen.top)
        top = pointer.y + tooltip_drop;
    float left = pointer.x;
    // The right and bottom edges first, so that one too large for the screen ends on its
    // left and top edges.
    left = std::max(std::min(left, screen.right - width), screen.left);
    top = std::max(std::min(top, screen.bottom - height), screen.top);
    return NRect(left, top, left + width, top + height);
}

} // namespace nelk::detail
