// Writing pixels (0xFFRRGGBB) as a PNG file.
//
// A picture is encoded whole in memory before anything is opened, so that a write never stops
// half-way for want of pixels. Where it goes depends on who asked:
// - PngTarget::Anywhere is the command line's rule (lintra-preview -o, the module harness):
//   the path is followed through links; a device, a FIFO or a terminal is written in place;
//   a regular file, or a name that is not there yet, is written beside itself under a hidden
//   name nobody can foresee and renamed over its place once whole, keeping an existing file's
//   mode, and for a link, in the folder of the file that the link leads to.
// - PngTarget::RegularFileOnly is the offscreen snapshot's: it replaces a regular file or
//   makes a new one, the same way, and refuses anything else at the path, a link first of all,
//   so that a setting can never make the kit destroy a file it was not asked to write.
// A failure gives a status and a few words saying why, the system's where the system refused.
#pragma once

#include <nelk/status.h>

#include <string>

namespace nelk::detail {

enum class PngTarget { Anywhere, RegularFileOnly };

struct PngFailure {
    // The system's reason (an errno value), or 0 when the refusal is the writer's own.
    int error = 0;
    // A few words for a message: "No space left on device", "a symbolic link".
    std::string why;
};

// N_OK; or N_BAD_VALUE for no pixels, N_NOT_SUPPORTED without libpng, N_BAD_TYPE when the path
// holds what the rule refuses (a link or a FIFO for RegularFileOnly, a socket, a folder),
// N_TIMED_OUT when a FIFO found no reader or a reader took nothing within timeout_ms, and
// otherwise the status that the system's error maps to (N_ENTRY_NOT_FOUND for a missing
// folder, N_NOT_ALLOWED for a refused or read-only one, N_ERROR for a full disk and the rest).
status_t WritePngFile(const char* path, int32 width, int32 height, const uint32* pixels,
    int32 stride, PngTarget target, int32 timeout_ms, PngFailure* failure = nullptr);

// Writes the PNG into a descriptor that is open already (a program's standard output), at
// its offset, as a shell redirection would; a descriptor that blocks is waited for.
status_t WritePngDescriptor(int descriptor, int32 width, int32 height, const uint32* pixels,
    int32 stride, PngFailure* failure = nullptr);

} // namespace nelk::detail
