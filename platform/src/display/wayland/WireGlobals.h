// The globals the wire binds, shared by its two files (Wire.cpp, WireBuffers.cpp).
#pragma once

#include "display/wayland/Protocols.h"
#include "display/wayland/Wire.h"

namespace nelk::display::wayland {

struct Wire::Globals {
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    uint32 compositor_bound = 0;
    wl_shm* shm = nullptr;
    zwlr_layer_shell_v1* layer_shell = nullptr;
    zxdg_output_manager_v1* xdg_output_manager = nullptr;
    xdg_wm_base* wm_base = nullptr; // for the popups of tooltips
};

} // namespace nelk::display::wayland
