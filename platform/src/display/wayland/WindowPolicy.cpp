/*
 * Maps a window's type, flags and parentage to a policy by pure computation, starting from a
 * refusal.
 */
#include "display/wayland/WindowPolicy.h"

#include <nelk/interface.h>

namespace nelk::display::wayland {

WindowPolicy PolicyFor(int32 type, uint32 flags, uint32, bool parent)
{
    WindowPolicy policy;
    if (type == N_TOOLTIP_WINDOW && parent) {
        // The other fields keep their defaults; Wire::MakePopup reads none of them.
        policy.role = Role::Popup;
        return policy;
    }
    // A tooltip without a parent also ends here, still Role::Refused, so Wire::Show ignores it.
    if (type != N_BORDERED_WINDOW)
        return policy;
    policy.role = Role::Layer;
    policy.layer = (flags & N_AVOID_FRONT) ? Layer::Bottom : Layer::Top;
    policy.anchor = anchor_bottom | anchor_right;
    policy.keyboard = Keyboard::None;
    policy.exclusive_zone = 0;
    return policy;
}

} // namespace nelk::display::wayland
