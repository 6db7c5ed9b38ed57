#include "display/x11/WindowPolicy.h"

#include <nelk/interface.h>

#include <bit>

namespace nelk::display::x11 {

namespace {

// What EWMH calls "all desktops".
constexpr uint32 every_desktop = 0xffffffff;

} // namespace

WindowPolicy PolicyFor(int32 type, uint32 flags, uint32 workspaces)
{
    WindowPolicy policy;
    if (type == N_TOOLTIP_WINDOW) {
        policy.kind = WindowKind::Tooltip;
        policy.override_redirect = true;
        policy.hears_pointer = false;
        policy.decorated = false;
        policy.takes_focus = false;
        policy.fixed_size = true;
        return policy;
    }
    bool dock = type == N_BORDERED_WINDOW;
    if (dock) {
        policy.kind = WindowKind::Dock;
        policy.decorated = false;
        policy.takes_focus = false;
        policy.fixed_size = true;
        policy.above = true;
        policy.skip_taskbar = true;
        policy.skip_pager = true;
    }
    if (flags & N_AVOID_FRONT)
        policy.above = false;

    if (workspaces == N_ALL_WORKSPACES || (dock && workspaces == N_CURRENT_WORKSPACE)) {
        policy.sticky = true;
        policy.desktop = every_desktop;
    } else if (workspaces != N_CURRENT_WORKSPACE) {
        policy.desktop = uint32(std::countr_zero(workspaces));
    }
    return policy;
}

} // namespace nelk::display::x11
