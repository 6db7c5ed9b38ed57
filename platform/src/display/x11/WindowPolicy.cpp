/*
 * Works out a window's hints from its type, flags, workspaces and window manager, as a plain value
 * with no request sent. ManagerNamed turns the manager's name into the Manager that PolicyFor
 * takes. PolicyFor starts from the defaults of a normal window and changes them in steps, where
 * later steps override earlier ones, so their order is part of the rule.
 */
#include "display/x11/WindowPolicy.h"

#include <nelk/interface.h>

#include <bit>

namespace nelk::display::x11 {

namespace {

// What EWMH calls "all desktops".
constexpr uint32 every_desktop = 0xffffffff;

bool StartsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

} // namespace

// Apart from IceWM the whole name must match, case included: "openbox" is Other, which PolicyFor
// treats just as it does None.
Manager ManagerNamed(std::string_view name)
{
    if (name.empty())
        return Manager::None;
    // IceWM names its version after its name ("IceWM 3.3.1 (Linux 6.1.0/x86_64)").
    if (StartsWith(name, "IceWM"))
        return Manager::IceWM;
    struct Known {
        std::string_view name;
        Manager manager;
    };
    constexpr Known known[] = {
        { "Openbox", Manager::Openbox },
        { "i3", Manager::I3 },
        { "Xfwm4", Manager::Xfwm4 },
        { "Fluxbox", Manager::Fluxbox },
        { "awesome", Manager::Awesome },
        { "bspwm", Manager::Bspwm },
        { "herbstluftwm", Manager::Herbstluftwm },
    };
    for (const Known& entry : known) {
        if (entry.name == name)
            return entry.manager;
    }
    return Manager::Other;
}

WindowPolicy PolicyFor(int32 type, uint32 flags, uint32 workspaces, Manager manager)
{
    WindowPolicy policy;
    if (type == N_TOOLTIP_WINDOW) {
        policy.kind = WindowKind::Tooltip;
        policy.override_redirect = true;
        policy.hears_pointer = false;
        policy.decorated = false;
        policy.takes_focus = false;
        policy.fixed_size = true;
        // Returning here leaves a tooltip without a desktop or layer, whatever its flags and
        // workspaces say.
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
        policy.layer = layer_above_dock;
        // Each case changes only what differs from the dock values set above, so a utility window
        // still asks to be above and out of the taskbar.
        switch (manager) {
        case Manager::Openbox:
        case Manager::Bspwm:
            policy.kind = WindowKind::Utility;
            break;
        case Manager::I3:
            policy.override_redirect = true;
            policy.keep_on_top = true;
            break;
        case Manager::Awesome:
            policy.no_border = true;
            break;
        default:
            break;
        }
    }
    // This has to follow the switch, which may have set keep_on_top. An i3 dock stays
    // override-redirect but is no longer kept on top.
    if (flags & N_AVOID_FRONT) {
        policy.above = false;
        policy.layer.reset();
        policy.keep_on_top = false;
    }

    if (workspaces == N_ALL_WORKSPACES || (dock && workspaces == N_CURRENT_WORKSPACE)) {
        policy.sticky = true;
        policy.desktop = every_desktop;
    } else if (workspaces != N_CURRENT_WORKSPACE) {
        // A mask of 12 has bits 2 and 3 set, so the window goes to desktop 2; the higher bit is
        // dropped, as the hint holds one desktop.
        policy.desktop = uint32(std::countr_zero(workspaces));
    }
    return policy;
}

} // namespace nelk::display::x11
