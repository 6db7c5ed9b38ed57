#include "display/x11/WorkArea.h"

#include <algorithm>

namespace nelk::display::x11 {

namespace {

// The four bands of a strut as rectangles of the root (right and bottom exclusive); a band of
// no depth or no length is empty.
struct Bands {
    PixelRect left, right, top, bottom;
};

Bands BandsOf(const Strut& strut, int32 root_width, int32 root_height)
{
    auto band = [](int32 left, int32 top, int32 right, int32 bottom) {
        PixelRect area { left, top, right, bottom };
        return area.IsEmpty() ? PixelRect {} : area;
    };
    return {
        band(0, strut.left_start_y, strut.left, strut.left_end_y + 1),
        band(root_width - strut.right, strut.right_start_y, root_width, strut.right_end_y + 1),
        band(strut.top_start_x, 0, strut.top_end_x + 1, strut.top),
        band(strut.bottom_start_x, root_height - strut.bottom, strut.bottom_end_x + 1, root_height),
    };
}

bool Overlaps(PixelRect a, PixelRect b)
{
    return !Intersection(a, b).IsEmpty();
}

} // namespace

Strut WholeEdges(
    int32 left, int32 right, int32 top, int32 bottom, int32 root_width, int32 root_height)
{
    return { left, right, top, bottom, 0, root_height - 1, 0, root_height - 1, 0, root_width - 1, 0,
        root_width - 1 };
}

PixelRect UsableArea(PixelRect monitor, int32 root_width, int32 root_height,
    std::span<const Strut> struts, std::optional<PixelRect> workarea)
{
    PixelRect usable = monitor;
    // The root less every strut's whole edge: what a work area made of these struts alone is.
    PixelRect implied { 0, 0, root_width, root_height };
    for (const Strut& strut : struts) {
        // Depths past the root (or negative) say nothing that can be used.
        if (strut.left < 0 || strut.right < 0 || strut.top < 0 || strut.bottom < 0
            || strut.left > root_width || strut.right > root_width || strut.top > root_height
            || strut.bottom > root_height)
            continue;
        Bands bands = BandsOf(strut, root_width, root_height);
        if (Overlaps(bands.left, monitor))
            usable.left = std::max(usable.left, bands.left.right);
        if (Overlaps(bands.right, monitor))
            usable.right = std::min(usable.right, bands.right.left);
        if (Overlaps(bands.top, monitor))
            usable.top = std::max(usable.top, bands.top.bottom);
        if (Overlaps(bands.bottom, monitor))
            usable.bottom = std::min(usable.bottom, bands.bottom.top);
        if (!bands.left.IsEmpty())
            implied.left = std::max(implied.left, bands.left.right);
        if (!bands.right.IsEmpty())
            implied.right = std::min(implied.right, bands.right.left);
        if (!bands.top.IsEmpty())
            implied.top = std::max(implied.top, bands.top.bottom);
        if (!bands.bottom.IsEmpty())
            implied.bottom = std::min(implied.bottom, bands.bottom.top);
    }
    if (usable.IsEmpty())
        usable = monitor;
    if (workarea && !workarea->IsEmpty() && *workarea != implied) {
        PixelRect clipped = Intersection(usable, *workarea);
        if (!clipped.IsEmpty())
            usable = clipped;
    }
    return usable;
}

} // namespace nelk::display::x11
