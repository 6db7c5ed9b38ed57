// What a kit window asks of the X window manager.
//
// A window's type, flags and workspaces become hints that the window manager reads before the
// window is mapped. The rule is kept apart from the wire so that it can be read and tested on
// its own; the wire writes what it says and nothing else:
// - N_BORDERED_WINDOW (no title tab) is a dock: no decorations, above other windows, left out
//   of the taskbar and the pager, no keyboard focus (a click leaves the focus where it was),
//   and a fixed size (minimum = maximum), which the kit changes itself.
// - N_TOOLTIP_WINDOW is a tooltip: override-redirect, so that no window manager places,
//   frames or focuses it and it lands exactly at its frame, above the windows it is mapped
//   over; it hears nothing of the pointer, and says it is a tooltip to whoever draws shadows
//   or effects by the window type. Its size is the kit's alone.
// - Every other type, titled, document, modal, floating, untyped or unknown, is a normal
//   window: decorated, takes the focus, sized by the window manager as it likes.
// - N_AVOID_FRONT drops "above".
// - Workspaces: N_ALL_WORKSPACES is every desktop (sticky, desktop 0xFFFFFFFF). Any other
//   mask but N_CURRENT_WORKSPACE is the desktop of its lowest set bit (bit 0: desktop 0).
//   N_CURRENT_WORKSPACE leaves the desktop to the window manager, which puts a normal window
//   on the current one; a dock follows the current desktop wherever it goes, so it is on
//   every desktop.
#pragma once

#include <nelk/geometry.h>

#include <optional>

namespace nelk::display::x11 {

// _NET_WM_WINDOW_TYPE
enum class WindowKind { Normal, Dock, Tooltip };

struct WindowPolicy {
    WindowKind kind = WindowKind::Normal;
    bool decorated = true; // false: _MOTIF_WM_HINTS asks for no decorations
    bool takes_focus = true; // WM_HINTS input
    bool fixed_size = false; // WM_NORMAL_HINTS minimum and maximum are the size
    // _NET_WM_STATE, in this order.
    bool sticky = false;
    bool above = false;
    bool skip_taskbar = false;
    bool skip_pager = false;
    std::optional<uint32> desktop; // _NET_WM_DESKTOP; none: the window manager's choice
    bool override_redirect = false; // no window manager touches it
    bool hears_pointer = true; // the window asks for pointer events

    bool operator==(const WindowPolicy&) const = default;
};

WindowPolicy PolicyFor(int32 type, uint32 flags, uint32 workspaces);

} // namespace nelk::display::x11
