#include "interface/Canvas.h"

#include "text/FontAccess.h"

#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nelk::detail {

namespace {

#ifdef __SSE2__
// Four pixels at once, by the rule of Blend: each channel in a 16-bit lane, where
// over * coverage + under * (255 - coverage) + 128 is at most 65153 and adding its own high
// byte stays below 65536, so no lane overflows.
inline __m128i BlendFour(__m128i under, __m128i over, uint32 coverage)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(128);
    // Each pixel's coverage in all four of its channels' lanes.
    __m128i each = _mm_cvtsi32_si128(int(coverage));
    each = _mm_unpacklo_epi8(each, each);
    each = _mm_unpacklo_epi16(each, each);
    __m128i result[2];
    for (int half_index = 0; half_index < 2; half_index++) {
        __m128i lanes
            = half_index == 0 ? _mm_unpacklo_epi8(under, zero) : _mm_unpackhi_epi8(under, zero);
        __m128i over_lanes = _mm_unpacklo_epi8(over, zero);
        __m128i amount
            = half_index == 0 ? _mm_unpacklo_epi8(each, zero) : _mm_unpackhi_epi8(each, zero);
        __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(over_lanes, amount),
                                        _mm_mullo_epi16(lanes, _mm_sub_epi16(full, amount))),
            half);
        result[half_index] = _mm_srli_epi16(_mm_add_epi16(sum, _mm_srli_epi16(sum, 8)), 8);
    }
    return _mm_or_si128(_mm_packus_epi16(result[0], result[1]), _mm_set1_epi32(int(0xff000000u)));
}
#endif

} // namespace

// Most of a glyph's coverage is none or full: four pixels of either are skipped or filled
// without arithmetic, and the rest are blended four at once where the processor can.
void BlendRow(uint32* pixels, const uint8* coverage, int32 count, uint32 high)
{
    int32 x = 0;
#ifdef __SSE2__
    const __m128i over = _mm_set1_epi32(int(high | 0xff000000u));
    for (; x + 4 <= count; x += 4) {
        uint32 four;
        std::memcpy(&four, coverage + x, sizeof four);
        if (four == 0)
            continue;
        auto* target = reinterpret_cast<__m128i*>(pixels + x);
        if (four == 0xffffffffu) {
            _mm_storeu_si128(target, over);
            continue;
        }
        _mm_storeu_si128(target, BlendFour(_mm_loadu_si128(target), over, four));
    }
#endif
    for (; x < count; x++) {
        if (coverage[x])
            pixels[x] = Blend(pixels[x], high, coverage[x]);
    }
}

Canvas::Canvas(
    Framebuffer& framebuffer, NPoint origin, PixelRect clip, rgb_color high, rgb_color low)
    : framebuffer(framebuffer)
    , scale(framebuffer.scale)
    , origin(origin)
    , clip(Intersection(clip, framebuffer.Area()))
    , logical_clip(scale.Logical(this->clip))
    , high(nelk::PixelValue(high))
    , low(nelk::PixelValue(low))
{
}

template <bool at_one> void Canvas::Plot(int32 x, int32 y, const pattern& fill)
{
    if (x < logical_clip.left || x >= logical_clip.right || y < logical_clip.top
        || y >= logical_clip.bottom)
        return;
    bool is_high = fill.data[y & 7] & (0x80 >> (x & 7));
    uint32 value = is_high ? high : low;
    // NOTE: at scale 1 the logical clip is the clip, and a pixel its own block.
    if constexpr (at_one) {
        framebuffer.pixels[size_t(y) * size_t(framebuffer.width) + size_t(x)] = value;
        return;
    }
    PixelRect block = Intersection(scale.Device({ x, y, x + 1, y + 1 }), clip);
    for (int32 row = block.top; row < block.bottom; row++) {
        uint32* pixels = &framebuffer.pixels[size_t(row) * size_t(framebuffer.width)];
        std::fill(pixels + block.left, pixels + block.right, value);
    }
}

void Canvas::FillRect(NRect rect, const pattern& fill)
{
    if (fill == N_SOLID_HIGH || fill == N_SOLID_LOW) {
        PixelRect area = Intersection(DevicePixelsOf(rect, origin, scale), clip);
        uint32 value = fill == N_SOLID_HIGH ? high : low;
        for (int32 y = area.top; y < area.bottom; y++) {
            uint32* row = &framebuffer.pixels[size_t(y) * size_t(framebuffer.width)];
            std::fill(row + area.left, row + area.right, value);
        }
        return;
    }
    // A pattern is laid on logical pixels: at a scale each of its bits is a block.
    PixelRect area = Intersection(PixelsOf(rect, origin), logical_clip);
    auto fill_area = [&]<bool at_one>() {
        for (int32 y = area.top; y < area.bottom; y++) {
            for (int32 x = area.left; x < area.right; x++)
                Plot<at_one>(x, y, fill);
        }
    };
    if (scale.IsOne())
        fill_area.template operator()<true>();
    else
        fill_area.template operator()<false>();
}

void Canvas::StrokeRect(NRect rect, const pattern& fill)
{
    PixelRect area = PixelsOf(rect, origin);
    int32 right = area.right - 1;
    int32 bottom = area.bottom - 1;
    Line(area.left, area.top, right, area.top, fill);
    Line(area.left, bottom, right, bottom, fill);
    Line(area.left, area.top, area.left, bottom, fill);
    Line(right, area.top, right, bottom, fill);
}

void Canvas::StrokeLine(NPoint start, NPoint end, const pattern& fill)
{
    Line(PixelOf(start.x + origin.x), PixelOf(start.y + origin.y), PixelOf(end.x + origin.x),
        PixelOf(end.y + origin.y), fill);
}

void Canvas::DrawString(const NFont& font, const char* utf8, NPoint baseline)
{
    if (!utf8 || !*utf8)
        return;
    // NOTE: asked for first, so that any text to draw starts the fonts' set-up.
    text::Engine* engine = ReadyEngine();
    if (!engine || clip.IsEmpty() || !FontAccess::HasUsableSize(font))
        return;
    text::FontRequest request = FontAccess::RequestOf(font);
    request.size *= scale.Factor();
    // The glyph origin lies on the pen pixel's left edge and the baseline on its bottom edge:
    // at a scale, the block's left column and bottom row.
    int32 pen_x = scale.Edge(PixelOf(baseline.x + origin.x));
    int32 pen_y = scale.Edge(int64(PixelOf(baseline.y + origin.y)) + 1) - 1;
    auto blend = [](void* context, const text::Mask& mask) {
        auto* canvas = static_cast<Canvas*>(context);
        PixelRect area = Intersection(
            { mask.x, mask.y, mask.x + mask.width, mask.y + mask.height }, canvas->clip);
        for (int32 y = area.top; y < area.bottom; y++) {
            const uint8* coverage = mask.coverage + size_t(y - mask.y) * size_t(mask.stride)
                + size_t(area.left - mask.x);
            uint32* row
                = &canvas->framebuffer.pixels[size_t(y) * size_t(canvas->framebuffer.width)];
            BlendRow(row + area.left, coverage, area.right - area.left, canvas->high);
        }
    };
    engine->Draw(request, utf8, std::strlen(utf8), pen_x, pen_y,
        { clip.left, clip.top, clip.right, clip.bottom }, blend, this);
}

namespace {

// a / b rounded up, for b > 0.
int64 CeilDivide(int64 a, int64 b)
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// The steps i in [0, count] at which start + step * i lies in [low, high).
void StepsInside(
    int32 start, int32 step, int64 count, int32 low, int32 high, int64* first, int64* last)
{
    int64 from = step > 0 ? int64(low) - start : int64(start) - (int64(high) - 1);
    int64 to = step > 0 ? int64(high) - 1 - start : int64(start) - low;
    *first = std::max<int64>(from, 0);
    *last = std::min<int64>(to, count);
}

} // namespace

// Bresenham's line, both end points included. The pixel at step i along the longer axis lies
// floor((2 i minor + major) / (2 major)) along the shorter one, which is exactly where the
// step-by-step walk puts it; so the line is walked only over the steps that can meet the clip,
// and a line clipped short draws the very pixels it would have drawn whole.
void Canvas::Line(int32 x0, int32 y0, int32 x1, int32 y1, const pattern& fill)
{
    int64 dx = std::abs(int64(x1) - x0);
    int64 dy = std::abs(int64(y1) - y0);
    int32 step_x = x0 < x1 ? 1 : -1;
    int32 step_y = y0 < y1 ? 1 : -1;
    bool x_major = dx >= dy;
    int64 major = x_major ? dx : dy;
    int64 minor = x_major ? dy : dx;
    if (major == 0) {
        if (scale.IsOne())
            Plot<true>(x0, y0, fill);
        else
            Plot<false>(x0, y0, fill);
        return;
    }
    int32 major_start = x_major ? x0 : y0;
    int32 minor_start = x_major ? y0 : x0;
    int32 major_step = x_major ? step_x : step_y;
    int32 minor_step = x_major ? step_y : step_x;
    int64 first, last;
    StepsInside(major_start, major_step, major, x_major ? logical_clip.left : logical_clip.top,
        x_major ? logical_clip.right : logical_clip.bottom, &first, &last);
    int64 minor_first, minor_last;
    StepsInside(minor_start, minor_step, minor, x_major ? logical_clip.top : logical_clip.left,
        x_major ? logical_clip.bottom : logical_clip.right, &minor_first, &minor_last);
    if (minor_first > minor_last)
        return;
    if (minor > 0) {
        // The steps whose offset on the shorter axis lies in [minor_first, minor_last].
        first = std::max(first, CeilDivide(2 * major * minor_first - major, 2 * minor));
        last = std::min(last, CeilDivide(2 * major * (minor_last + 1) - major, 2 * minor) - 1);
    }
    // NOTE: the walk is made once for scale 1 and once for the others, so that scale 1 plots
    // each pixel as it always did, without asking the scale at every one.
    Steps steps { first, last, major, minor, major_start, major_step, minor_start, minor_step,
        x_major };
    if (scale.IsOne())
        Walk<true>(steps, fill);
    else
        Walk<false>(steps, fill);
}

template <bool at_one> void Canvas::Walk(Steps steps, const pattern& fill)
{
    for (int64 i = steps.first; i <= steps.last; i++) {
        // A straight line, as every bevel is, stays on its row or column: no division.
        int64 offset
            = steps.minor == 0 ? 0 : (2 * i * steps.minor + steps.major) / (2 * steps.major);
        int32 along = int32(steps.major_start + steps.major_step * i);
        int32 across = int32(steps.minor_start + steps.minor_step * offset);
        if (steps.x_major)
            Plot<at_one>(along, across, fill);
        else
            Plot<at_one>(across, along, fill);
    }
}

} // namespace nelk::detail
