#include "look/ShadePalette.h"

namespace {

// The channels are widened to int before the arithmetic; every quotient fits a byte.
rgb_color Shade(rgb_color color, int numerator, int offset)
{
    auto channel = [&](uint8 value) { return uint8((numerator * int(value) + offset) / 3); };
    return { channel(color.red), channel(color.green), channel(color.blue), 255 };
}

} // namespace

ShadePalette::ShadePalette(rgb_color base_color)
    : base(base_color)
    , dark(Shade(base_color, 2, 0))
    , darker(Shade(base_color, 1, 0))
    , light(Shade(base_color, 2, 255))
    , lighter(Shade(base_color, 1, 510))
{
}
