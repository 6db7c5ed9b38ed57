// The start-up benchmark's trace (bench/wayland/startup.sh): with NELK_WAYLAND_TRACE naming a
// file, the Wayland display appends "committed NS" once its first commit of a buffer is
// flushed and "frame NS" once that commit's frame callback is done (CLOCK_MONOTONIC). Without
// the variable nothing is watched and nothing costs.
#pragma once

#include "display/wayland/Wire.h"

namespace nelk::display::wayland {

// The watch for the wire's first commit, or null when NELK_WAYLAND_TRACE is unset. It lives as
// long as the process.
CommitWatch* StartupTrace();

} // namespace nelk::display::wayland
