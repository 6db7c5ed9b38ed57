// The few internal functions that leave libnelk.so all the same, marked NELK_INTERNAL_API.
//
// The Wayland display is a shared object of the kit's own that libnelk.so loads beside
// itself; it takes the Deliver functions from the libnelk.so in the process. The kit's tests
// include the internal headers and call a few functions of the roster and the display. None
// of these is declared in the public headers: they are no part of the API, and programs and
// modules never see them.
#pragma once

#define NELK_INTERNAL_API __attribute__((visibility("default")))
