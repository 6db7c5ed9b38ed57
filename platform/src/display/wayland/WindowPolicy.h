// What a kit window asks of a wlroots compositor.
//
// On Wayland a client cannot place an ordinary window: only a layer surface (the wlr layer
// shell) has a place on the output, given by the edges it is anchored to and its margins from
// them. The rule is kept apart from the wire so that it can be read and tested on its own; the
// wire says what it says and nothing else:
// - N_BORDERED_WINDOW (no title tab) is a layer surface in the top layer, under full-screen
//   windows and over the others, anchored to the bottom and right edges (the kit's frame then
//   becomes the right and bottom margins), with no keyboard interactivity (a click leaves the
//   keyboard focus where it was) and an exclusive zone of 0: it reserves no room, and the
//   compositor keeps it out of the room other surfaces reserve (swaybar's, a panel's), so it
//   docks at the corner of what is left, as on X11 it docks at the work area's corner. Its
//   margins stay those of the output's frame: the compositor measures them from that room.
// - N_AVOID_FRONT puts it in the bottom layer, under the windows.
// - Workspaces: a layer surface belongs to its output and shows on every workspace, so every
//   mask means the same.
// - N_TOOLTIP_WINDOW is a popup (xdg_popup) of the layer surface of the window it belongs to
//   (its parent), placed at the kit's frame by a positioner that lets the compositor slide it
//   back onto the output; it takes no pointer (an empty input region) and no keyboard. Without
//   a parent there is nothing to place it against, and it is refused.
// - Every other type is refused: the backend makes no native window for it (CreateWindow
//   returns 0), so such a window exists for the kit but is never shown. An xdg toplevel would
//   be placed by the compositor, not by the kit's frame.
#pragma once

#include <nelk/geometry.h>

namespace nelk::display::wayland {

enum class Role { Refused, Layer, Popup };

// zwlr_layer_shell_v1.layer
enum class Layer : uint32 { Background = 0, Bottom = 1, Top = 2, Overlay = 3 };

// zwlr_layer_surface_v1.anchor bits
enum : uint32 { anchor_top = 1, anchor_bottom = 2, anchor_left = 4, anchor_right = 8 };

// zwlr_layer_surface_v1.keyboard_interactivity
enum class Keyboard : uint32 { None = 0, Exclusive = 1, OnDemand = 2 };

struct WindowPolicy {
    Role role = Role::Refused;
    Layer layer = Layer::Top;
    uint32 anchor = 0;
    Keyboard keyboard = Keyboard::None;
    int32 exclusive_zone = 0;

    bool operator==(const WindowPolicy&) const = default;
};

// parent: whether the window belongs to another (display::WindowSpec::parent).
WindowPolicy PolicyFor(int32 type, uint32 flags, uint32 workspaces, bool parent = false);

} // namespace nelk::display::wayland
