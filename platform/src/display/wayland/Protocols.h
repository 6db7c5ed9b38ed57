// The client code of the protocols the wire speaks, as wayland-scanner generates it at build
// time from the XML that Debian ships.
#pragma once

// NOTE: everything the generated headers include comes first, so that the keyword's macro
// below reaches nothing but the layer shell's own declarations.
#include <wayland-client.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
// The layer shell names a request's argument "namespace", which is a keyword in C++.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
