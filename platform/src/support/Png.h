// Writing pixels (0xFFRRGGBB) as an RGB PNG file. The file appears whole: it is written
// beside its place and renamed into it.
#pragma once

#include <nelk/status.h>

namespace nelk::detail {

status_t WritePngFile(
    const char* path, int32 width, int32 height, const uint32* pixels, int32 stride);

}
