// Which area of the X screen is the main screen.
//
// A RandR 1.5 server lists its monitors: areas that window managers and panels treat as one
// screen each, which may span several outputs (a tiled display) or split one (xrandr
// --setmonitor). Older servers describe only outputs driven by CRTCs. The kit wants one
// rectangle. The choice is pure geometry, kept apart from the wire so that it can be read and
// tested on its own:
// - With a monitor list: the primary monitor, else the monitor whose area starts at (0, 0),
//   else the first, in the server's order. A monitor of no size counts as absent.
// - Without one (RandR before 1.5, or a list with no monitor of any size): the primary output
//   when it drives a CRTC, else the first output that does, else the whole root window. An
//   output whose area lies inside another's is a clone and gives way to the output that
//   contains it; of two equal areas the first stays.
#pragma once

#include <nelk/geometry.h>

#include <span>

namespace nelk::display::x11 {

struct OutputArea {
    int32 x = 0;
    int32 y = 0;
    int32 width = 0;
    int32 height = 0;
    bool primary = false;
};

// A RandR 1.5 monitor (RRGetMonitors).
struct MonitorArea {
    int32 x = 0;
    int32 y = 0;
    int32 width = 0;
    int32 height = 0;
    bool primary = false;
};

// outputs: every output that drives a CRTC, in the server's order of outputs. The frame is
// inclusive: (x, y, x + width - 1, y + height - 1).
NRect ChooseMainScreen(std::span<const OutputArea> outputs, int32 root_width, int32 root_height);
// monitors: the server's monitor list, in its order; empty for a server without one.
NRect ChooseMainScreen(std::span<const MonitorArea> monitors, std::span<const OutputArea> outputs,
    int32 root_width, int32 root_height);

} // namespace nelk::display::x11
