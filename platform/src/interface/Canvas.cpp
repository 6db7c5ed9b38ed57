#include "interface/Canvas.h"

namespace nelk::detail {

Canvas::Canvas(
    Framebuffer& framebuffer, NPoint origin, PixelRect clip, rgb_color high, rgb_color low)
    : framebuffer(framebuffer)
    , origin(origin)
    , clip(Intersection(clip, framebuffer.Area()))
    , high(nelk::PixelValue(high))
    , low(nelk::PixelValue(low))
{
}

void Canvas::Plot(int32 x, int32 y, const pattern& fill)
{
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom)
        return;
    bool is_high = fill.data[y & 7] & (0x80 >> (x & 7));
    framebuffer.pixels[size_t(y) * size_t(framebuffer.width) + size_t(x)] = is_high ? high : low;
}

void Canvas::FillRect(NRect rect, const pattern& fill)
{
    PixelRect area = Intersection(PixelsOf(rect, origin), clip);
    if (fill == N_SOLID_HIGH || fill == N_SOLID_LOW) {
        uint32 value = fill == N_SOLID_HIGH ? high : low;
        for (int32 y = area.top; y < area.bottom; y++) {
            uint32* row = &framebuffer.pixels[size_t(y) * size_t(framebuffer.width)];
            std::fill(row + area.left, row + area.right, value);
        }
        return;
    }
    for (int32 y = area.top; y < area.bottom; y++) {
        for (int32 x = area.left; x < area.right; x++)
            Plot(x, y, fill);
    }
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

// Bresenham's line, both end points included.
void Canvas::Line(int32 x0, int32 y0, int32 x1, int32 y1, const pattern& fill)
{
    int32 dx = std::abs(x1 - x0);
    int32 dy = -std::abs(y1 - y0);
    int32 step_x = x0 < x1 ? 1 : -1;
    int32 step_y = y0 < y1 ? 1 : -1;
    int32 error = dx + dy;
    for (;;) {
        Plot(x0, y0, fill);
        if (x0 == x1 && y0 == y1)
            return;
        int32 doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x0 += step_x;
        }
        if (doubled <= dx) {
            error += dx;
            y0 += step_y;
        }
    }
}

} // namespace nelk::detail
