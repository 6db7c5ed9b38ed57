// Which part of the main screen no panel reserves: where the bar docks on a desktop.
//
// Panels say what they reserve with struts (_NET_WM_STRUT_PARTIAL, or the older
// _NET_WM_STRUT, which reserves a whole edge): bands along the edges of the root window, each
// as deep as its strut and as long as its start and end say. Window managers that draw a
// panel of their own (IceWM's taskbar, fluxbox's toolbar) put no strut on it and say only the
// sum, _NET_WORKAREA, one rectangle for the whole root. The rule is pure geometry, kept apart
// from the wire so that it can be read and tested on its own:
// - Each band that overlaps the monitor takes its depth off that monitor's edge: a panel at
//   the bottom of the left monitor leaves the right one whole.
// - The work area counts only where it says more than the struts found: it is intersected
//   with the monitor when it differs from the root less every strut's whole edge (a panel the
//   wire cannot see, such as a window manager's own).
// - Whatever leaves no area at all (struts that swallow the monitor, a work area beside it)
//   counts as nothing: the monitor whole. So does no strut and no work area, as without a
//   window manager or without a panel.
// The kit's own windows reserve nothing and are never among the struts.
#pragma once

#include "display/backend.h"

#include <optional>
#include <span>

namespace nelk::display::x11 {

// In root coordinates, as EWMH gives them: depths from each root edge, and for each edge the
// first and last pixel of the band along it (inclusive).
struct Strut {
    int32 left = 0;
    int32 right = 0;
    int32 top = 0;
    int32 bottom = 0;
    int32 left_start_y = 0;
    int32 left_end_y = 0;
    int32 right_start_y = 0;
    int32 right_end_y = 0;
    int32 top_start_x = 0;
    int32 top_end_x = 0;
    int32 bottom_start_x = 0;
    int32 bottom_end_x = 0;

    bool operator==(const Strut&) const = default;
};

// A _NET_WM_STRUT (left, right, top, bottom): each band the whole edge.
Strut WholeEdges(
    int32 left, int32 right, int32 top, int32 bottom, int32 root_width, int32 root_height);

// monitor: the main screen's pixels; workarea: _NET_WORKAREA of the current desktop, if any.
PixelRect UsableArea(PixelRect monitor, int32 root_width, int32 root_height,
    std::span<const Strut> struts, std::optional<PixelRect> workarea);

} // namespace nelk::display::x11
