// Which output is the main screen, where it lies, and where a surface goes on it.
//
// The compositor describes each output by its position and current mode (wl_output) and,
// through xdg-output, by its area in the compositor's logical space, which is what windows
// are placed in. The kit wants one rectangle, and a surface anchored to the bottom and right
// edges of that output wants margins. All of it is pure geometry, kept apart from the wire so
// that it can be read and tested on its own:
// - An output's area is its logical one when xdg-output gave it; else its mode, turned by its
//   transform and divided by its scale, at its wl_output position. An output that has not
//   said both is left out.
// - The main screen is the output whose area starts at (0, 0), else the first output (in the
//   order the compositor announced them). With no output at all the frame is empty.
// - Margins: a surface whose top-left pixel is at (x, y) on the screen, of width x height
//   pixels, has right margin screen.right + 1 - (x + width) and bottom margin screen.bottom + 1
//   - (y + height); negative for a surface that runs past the edge. Each is held between minus
//   the surface's own extent and the output's extent: a surface that far off shows nothing
//   either way, and a compositor is never asked for a margin larger than its output, nor for
//   one that overflows.
// - Scale: windows draw at the main output's wl_output scale, a whole number (a compositor
//   with a fractional scale says the next whole one there, and scales the buffers down), and
//   give their buffers that scale (wl_surface.set_buffer_scale). An output that said none, or
//   one below 1, has scale 1; one above 8 draws at 8.
#pragma once

#include "display/Pixels.h"

#include <nelk/geometry.h>

#include <optional>
#include <span>

namespace nelk::display::wayland {

struct OutputState {
    // wl_output.geometry and the current wl_output.mode
    bool has_geometry = false;
    int32 x = 0;
    int32 y = 0;
    int32 transform = 0;
    bool has_mode = false;
    int32 mode_width = 0;
    int32 mode_height = 0;
    int32 scale = 1;
    // zxdg_output_v1
    bool has_logical_position = false;
    int32 logical_x = 0;
    int32 logical_y = 0;
    bool has_logical_size = false;
    int32 logical_width = 0;
    int32 logical_height = 0;

    bool operator==(const OutputState&) const = default;
};

struct OutputArea {
    int32 x = 0;
    int32 y = 0;
    int32 width = 0;
    int32 height = 0;
    bool operator==(const OutputArea&) const = default;
};

// None when the output has not said where it is and how large.
std::optional<OutputArea> AreaOf(const OutputState& output);

// The index of the main output among the areas (none for none), and its frame, inclusive.
std::optional<size_t> ChooseMainOutput(std::span<const std::optional<OutputArea>> areas);
NRect FrameOf(const std::optional<OutputArea>& area);

struct Margins {
    int32 right = 0;
    int32 bottom = 0;
    bool operator==(const Margins&) const = default;
};

Margins MarginsFor(int32 x, int32 y, int32 width, int32 height, NRect screen);

// The scale that windows on the output draw at; 1 for none.
Scale ScaleOf(const std::optional<OutputState>& output);

} // namespace nelk::display::wayland
