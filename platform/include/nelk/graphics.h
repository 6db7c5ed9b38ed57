// Drawing types: colours, patterns and colour spaces.
#pragma once

#include <nelk/geometry.h>

struct NELK_API rgb_color {
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;

    constexpr bool operator==(const rgb_color&) const = default;
};

namespace nelk {

// A colour as the kit's framebuffers hold it, 0xFFRRGGBB: every pixel is opaque, whatever
// the colour's alpha.
constexpr uint32 PixelValue(rgb_color color)
{
    return 0xff000000u | uint32(color.red) << 16 | uint32(color.green) << 8 | color.blue;
}

} // namespace nelk

// An 8 x 8 bit pattern: a set bit paints the high colour, a clear bit the low colour.
// Row y of the pattern is data[y % 8]; bit 7 is column 0.
struct NELK_API pattern {
    uint8 data[8];

    constexpr bool operator==(const pattern&) const = default;
};

inline constexpr pattern N_SOLID_HIGH = { { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff } };
inline constexpr pattern N_SOLID_LOW = { { 0, 0, 0, 0, 0, 0, 0, 0 } };
inline constexpr pattern N_MIXED_COLORS = { { 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55 } };

// The kit draws in one space: 32 bits a pixel, 8 bits each of red, green and blue.
enum color_space {
    N_NO_COLOR_SPACE = 0,
    N_RGB32 = 0x0008,
};
