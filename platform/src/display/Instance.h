// One program of a kind on a display. NApplication::Run claims the application's signature on
// its display before anything else runs; a second program of the same signature on the same
// display says so in one line and ends at once. X11 claims a selection on the server
// (x11/Wire.h); Wayland takes a lock on a file in XDG_RUNTIME_DIR named after the compositor's
// socket and the signature, and writes its pid into it. Either claim goes with the process,
// however it ends.
#pragma once

#include "support/Export.h"

#include <nelk/status.h>

#include <string>

namespace nelk::display {

// The selection's name (and the lock's key) for a signature.
std::string InstanceName(const char* signature);

// The lock file for the compositor that WAYLAND_DISPLAY names (a socket name under
// XDG_RUNTIME_DIR, or an absolute path; wayland-0 without it): in XDG_RUNTIME_DIR, else in the
// socket's folder. Empty when neither is known.
NELK_INTERNAL_API std::string WaylandLockPath(const char* signature);
// Takes the lock at path without waiting and writes this process's pid into it; the open
// descriptor (close-on-exec) holds the lock. -1 when another process holds it, whose pid goes
// to holder (-1 when it has not written it yet), and -2 when the file cannot be made (nothing
// is claimed then, and nothing stops the program).
NELK_INTERNAL_API int ClaimLockFile(const std::string& path, int64* holder);
// Who holds the lock at path: a pid, 0 for nobody, -1 for a holder that has not said.
NELK_INTERNAL_API int64 LockFileHolder(const std::string& path);

} // namespace nelk::display
