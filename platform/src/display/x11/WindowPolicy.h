// What a kit window asks of the X window manager.
//
// A window's type, flags and workspaces become hints that the window manager reads before the
// window is mapped. The rule is kept apart from the wire so that it can be read and tested on
// its own; the wire writes what it says and nothing else, and decides nothing of it:
// - N_BORDERED_WINDOW (no title tab) is a dock: no decorations, above other windows, left out
//   of the taskbar and the pager, no keyboard focus (a click leaves the focus where it was),
//   and a fixed size (minimum = maximum), which the kit changes itself. Its layer hint
//   (_WIN_LAYER) is "above docks", which IceWM reads to stack it over its own taskbar.
// - N_TOOLTIP_WINDOW is a tooltip: override-redirect, so that no window manager places,
//   frames or focuses it and it lands exactly at its frame, above the windows it is mapped
//   over; it hears nothing of the pointer, and says it is a tooltip to whoever draws shadows
//   or effects by the window type. Its size is the kit's alone.
// - Every other type, titled, document, modal, floating, untyped or unknown, is a normal
//   window: decorated, takes the focus, sized by the window manager as it likes.
// - N_AVOID_FRONT drops "above" (and the layer hint).
// - Workspaces: N_ALL_WORKSPACES is every desktop (sticky, desktop 0xFFFFFFFF). Any other
//   mask but N_CURRENT_WORKSPACE is the desktop of its lowest set bit (bit 0: desktop 0).
//   N_CURRENT_WORKSPACE leaves the desktop to the window manager, which puts a normal window
//   on the current one; a dock follows the current desktop wherever it goes, so it is on
//   every desktop.
//
// Where window managers differ, a window without a title tab differs too (Manager, named from
// the _NET_WM_NAME of the window that _NET_SUPPORTING_WM_CHECK names). Measured on Debian 12:
// - openbox gives a dock no close action (wmctrl -c is ignored): there it is a utility
//   window, which openbox closes, keeps where it is asked, above and on every desktop.
// - bspwm tiles its windows over a dock and gives a dock no close: there too a utility window,
//   which it floats in its layer above the tiled windows, and closes.
// - i3 puts every dock into its dock area, a full-width strip, and enlarges a small floating
//   window to at least 75 x 50: there it is override-redirect, which i3 leaves alone (exact
//   place and size, on every workspace, no focus), and the kit keeps it over the windows i3
//   manages itself (keep_on_top). i3 has no close for it.
// - awesome gives every client a 1-pixel border, which it takes away again when asked by a
//   configure request of border width 0 (no_border).
// - xfwm4, fluxbox, IceWM and herbstluftwm keep a dock where it is asked; so does any other
//   manager and no manager at all.
#pragma once

#include <nelk/geometry.h>

#include <optional>
#include <string_view>

namespace nelk::display::x11 {

enum class Manager {
    None,
    Other,
    Openbox,
    I3,
    Xfwm4,
    Fluxbox,
    IceWM,
    Awesome,
    Bspwm,
    Herbstluftwm
};

// Which manager a _NET_WM_NAME names; an empty name is no manager.
Manager ManagerNamed(std::string_view name);

// _NET_WM_WINDOW_TYPE
enum class WindowKind { Normal, Dock, Utility, Tooltip };

// _WIN_LAYER (the GNOME hints), which IceWM reads.
constexpr uint32 layer_above_dock = 10;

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
    std::optional<uint32> layer; // _WIN_LAYER
    // Not managed at all: no window manager touches it; the kit places it, and a window kept
    // on top is kept over the managed windows by the kit itself.
    bool override_redirect = false;
    bool keep_on_top = false;
    // Once mapped, a configure request of border width 0.
    bool no_border = false;
    bool hears_pointer = true; // the window asks for pointer events

    bool operator==(const WindowPolicy&) const = default;
};

WindowPolicy PolicyFor(
    int32 type, uint32 flags, uint32 workspaces, Manager manager = Manager::None);

} // namespace nelk::display::x11
