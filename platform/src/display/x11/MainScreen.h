// Which area of the X screen is the main screen.
//
// The server describes its monitors as RandR outputs driven by CRTCs; the kit wants one
// rectangle. The choice is pure geometry, kept apart from the wire so that it can be read and
// tested on its own: the primary output when it drives a CRTC, else the first output that
// does, else the whole root window. An output whose area lies inside another's is a clone and
// gives way to the output that contains it; of two equal areas the first stays.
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

// outputs: every output that drives a CRTC, in the server's order of outputs. The frame is
// inclusive: (x, y, x + width - 1, y + height - 1).
NRect ChooseMainScreen(std::span<const OutputArea> outputs, int32 root_width, int32 root_height);

} // namespace nelk::display::x11
