// Where a tooltip goes: the rule alone, apart from the windows that obey it, so that it can be
// read and tested on its own.
//
// A tooltip stands above the pointer, its left edge at the pointer's column and its bottom edge
// tooltip_gap rows above the pointer's row, since a bar lives at the bottom of the screen and
// the pointer's arrow points up and to the left. Where there is no room above, it goes below,
// tooltip_drop rows under the pointer's row, clear of the arrow. Then it is held inside the
// screen: moved left where it would reach past the right edge, up where it would reach past
// the bottom; a tooltip larger than the screen keeps its left and top edges on the screen's.
// All in whole pixels, as NRect holds them: inclusive, width + 1 columns.
#pragma once

#include <nelk/geometry.h>

namespace nelk::detail {

inline constexpr float tooltip_gap = 4;
inline constexpr float tooltip_drop = 20;

// pointer: the pointer's pixel on the screen; width, height: the tooltip's, inclusive (as
// NRect::Width gives them); screen: the main screen's frame.
NRect ToolTipFrame(NPoint pointer, float width, float height, NRect screen);

} // namespace nelk::detail
