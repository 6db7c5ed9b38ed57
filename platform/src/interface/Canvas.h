// Pixels and the one rule that puts coordinates on them.
//
// A framebuffer holds a window's pixels, 0xFFRRGGBB, at the window's scale (display/Pixels.h):
// each logical pixel is a block of device pixels. A canvas draws into it for one view: it
// moves the view's coordinates into window space by the view's origin, rounds them with
// PixelOf to logical pixels, and paints the device pixels that those cover, clipped to a
// rectangle of whole device pixels. Lines and rectangles are laid out in logical pixels, so a
// one-pixel line is one logical pixel wide, a block of the scale's width; text is rasterised
// at the scaled size, onto device pixels from the pen's. Every primitive goes through here.
#pragma once

#include "display/backend.h"
#include "support/Export.h"

#include <nelk/font.h>
#include <nelk/graphics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nelk::detail {

using display::Framebuffer;
using display::Intersection;
using display::PixelRect;
using display::Scale;
using display::Union;

// Pixel i is the unit square centred on coordinate i, so c lands on floor(c + 0.5); a
// coordinate halfway between two pixel centres goes to the right or lower one. The result is
// range-checked by Truncate: NaN lands on 0, anything past the coordinate limit on the limit.
inline int32 PixelOf(float coordinate)
{
    return Truncate(std::floor(coordinate + 0.5f));
}

// The colour over, blended onto under by coverage (0 to 255), each channel rounded to the
// nearest: 255 gives exactly over, 0 leaves under. Red and blue are blended side by side in
// 16-bit lanes, green alone; x / 255 rounded is (x + 128 + ((x + 128) >> 8)) >> 8 for every x
// up to 255 * 255, and no lane carries into the next.
inline uint32 Blend(uint32 under, uint32 over, uint32 coverage)
{
    uint32 rest = 255 - coverage;
    uint32 red_blue = (over & 0xff00ffu) * coverage + (under & 0xff00ffu) * rest + 0x800080u;
    uint32 green = (over & 0xff00u) * coverage + (under & 0xff00u) * rest + 0x8000u;
    red_blue = ((red_blue + ((red_blue >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
    green = ((green + ((green >> 8) & 0xff00u)) >> 8) & 0xff00u;
    return 0xff000000u | red_blue | green;
}

// Blends the colour over count pixels by their coverage bytes, each pixel as Blend does.
NELK_INTERNAL_API void BlendRow(uint32* pixels, const uint8* coverage, int32 count, uint32 high);

// The whole pixels that an inclusive rectangle covers, after rounding, whichever way it is
// given: logical ones for a view's rectangle.
inline PixelRect PixelsOf(NRect rect, NPoint origin)
{
    int32 left = PixelOf(rect.left + origin.x);
    int32 right = PixelOf(rect.right + origin.x);
    int32 top = PixelOf(rect.top + origin.y);
    int32 bottom = PixelOf(rect.bottom + origin.y);
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    return { left, top, right + 1, bottom + 1 };
}

// The framebuffer's device pixels that a view's rectangle covers at the scale.
inline PixelRect DevicePixelsOf(NRect rect, NPoint origin, Scale scale)
{
    return scale.Device(PixelsOf(rect, origin));
}

// The origin is in logical pixels of the framebuffer, the clip in its device pixels.
class Canvas {
public:
    Canvas(Framebuffer& framebuffer, NPoint origin, PixelRect clip, rgb_color high, rgb_color low);

    void FillRect(NRect rect, const pattern& fill);
    void StrokeRect(NRect rect, const pattern& fill);
    void StrokeLine(NPoint start, NPoint end, const pattern& fill);
    // The pen starts at the baseline point's pixel: the string's first column and the row
    // its letters stand on. Each pixel is the high colour blended by the glyphs' coverage
    // over what is there. At a scale the font is rasterised at its size times the scale, and
    // the pen starts at the left edge and the bottom row of the pixel's block.
    void DrawString(const NFont& font, const char* utf8, NPoint baseline);

private:
    // Paints logical pixel (x, y), all of its block that lies in the clip; at_one: the scale
    // is 1.
    template <bool at_one> void Plot(int32 x, int32 y, const pattern& fill);
    // Between two logical pixels.
    void Line(int32 x0, int32 y0, int32 x1, int32 y1, const pattern& fill);
    // A line's steps from first to last, the pixel at step i lying major_start + major_step i
    // along the longer axis and minor_start + minor_step floor((2 i minor + major) / (2 major))
    // along the shorter one.
    struct Steps {
        int64 first;
        int64 last;
        int64 major;
        int64 minor;
        int32 major_start;
        int32 major_step;
        int32 minor_start;
        int32 minor_step;
        bool x_major;
    };
    // NOTE: not inlined into Line, where the two walks would share its registers and scale
    // 1's would reload its steps from the stack at every pixel.
    template <bool at_one> [[gnu::noinline]] void Walk(Steps steps, const pattern& fill);

    Framebuffer& framebuffer;
    Scale scale;
    NPoint origin;
    PixelRect clip;
    PixelRect logical_clip; // the logical pixels that meet the clip
    uint32 high;
    uint32 low;
};

} // namespace nelk::detail
