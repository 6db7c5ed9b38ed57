// The seats and their pointers: what the pointer does over the kit's surfaces, frame by frame,
// told to the backend as the kit's pointer and wheel reports.
#pragma once

#include "display/wayland/Protocols.h"
#include "display/wayland/Wire.h"

namespace nelk::display::wayland {

struct Wire::Seat {
    Wire* wire = nullptr;
    uint32 name = 0;
    wl_seat* seat = nullptr;
    uint32 version = 0;
    wl_pointer* pointer = nullptr;
    WindowImage* focus = nullptr; // the window the pointer is over
    NPoint where;
    uint32 buttons = 0;
    // What a frame of the pointer's events said of each axis (vertical, horizontal): the
    // finest measure given counts, value120 over discrete steps over the plain value.
    struct Axis {
        float value = 0;
        float discrete = 0;
        float value120 = 0;
        bool has_value = false;
        bool has_discrete = false;
        bool has_value120 = false;
    };
    Axis axes[2];
};

// The seats' and pointers' listeners (WireSeat.cpp).
struct SeatCallbacks {
    // Binds the seat the registry offers under this name and listens to it.
    static void Add(Wire& wire, wl_registry* registry, uint32 name, uint32 version);
    // The seat of this name, if one, goes: the window its pointer was over hears it left.
    static void Remove(Wire& wire, uint32 name);
};

} // namespace nelk::display::wayland
