/*
 * Picks the main screen by comparing plain areas, with no call to the server. The overload that
 * takes monitors decides first and hands over to the outputs-only one when no monitor has a size.
 * That one links each clone to the output it gives way to before it looks for the primary, so a
 * primary clone yields its container's area.
 */
#include "display/x11/MainScreen.h"

#include "display/backend.h"

#include <vector>

namespace nelk::display::x11 {

namespace {

// Shared edges count as inside, so equal areas contain each other and the caller must tell them
// apart with SameArea.
bool Contains(const OutputArea& outer, const OutputArea& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y
        && inner.x + inner.width <= outer.x + outer.width
        && inner.y + inner.height <= outer.y + outer.height;
}

bool SameArea(const OutputArea& a, const OutputArea& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

PixelRect PixelsOf(const OutputArea& area)
{
    return { area.x, area.y, area.x + area.width, area.y + area.height };
}

} // namespace

NRect ChooseMainScreen(std::span<const OutputArea> outputs, int32 root_width, int32 root_height)
{
    // The outputs that are no clone of another; for each output, the one it gives way to.
    std::vector<size_t> kept_for(outputs.size());
    std::vector<size_t> kept;
    for (size_t i = 0; i < outputs.size(); i++) {
        kept_for[i] = i;
        if (outputs[i].width <= 0 || outputs[i].height <= 0) {
            // The list's size is no valid index: it marks an output without an area, which is
            // never kept or chosen, even as primary.
            kept_for[i] = outputs.size();
            continue;
        }
        for (size_t j = 0; j < outputs.size(); j++) {
            if (j == i || outputs[j].width <= 0 || outputs[j].height <= 0)
                continue;
            bool equal = SameArea(outputs[i], outputs[j]);
            // Of equal areas only the later gives way; if both did, they would point at each other
            // and neither would be kept.
            if ((equal && j < i) || (!equal && Contains(outputs[j], outputs[i]))) {
                kept_for[i] = j;
                break;
            }
        }
    }
    // Follow the chain to an output that stays (containment is transitive, so it ends).
    for (size_t i = 0; i < outputs.size(); i++) {
        // With 800x600, 1280x720 and 1920x1080 listed in that order, all at (0, 0), the links run
        // 0 to 1 to 2, and all three end at output 2.
        size_t at = kept_for[i];
        for (size_t steps = 0; at < outputs.size() && kept_for[at] != at && steps < outputs.size();
             steps++)
            at = kept_for[at];
        kept_for[i] = at;
        if (at == i)
            kept.push_back(i);
    }

    for (size_t i = 0; i < outputs.size(); i++) {
        if (outputs[i].primary && kept_for[i] < outputs.size()) {
            return RectOf(PixelsOf(outputs[kept_for[i]]));
        }
    }
    if (!kept.empty())
        return RectOf(PixelsOf(outputs[kept.front()]));
    return RectOf(PixelRect { 0, 0, root_width, root_height });
}

NRect ChooseMainScreen(std::span<const MonitorArea> monitors, std::span<const OutputArea> outputs,
    int32 root_width, int32 root_height)
{
    const MonitorArea* at_origin = nullptr;
    const MonitorArea* first = nullptr;
    for (const MonitorArea& monitor : monitors) {
        if (monitor.width <= 0 || monitor.height <= 0)
            continue;
        PixelRect area { monitor.x, monitor.y, monitor.x + monitor.width,
            monitor.y + monitor.height };
        // A primary ends the search even if a monitor at the origin came earlier, so the other
        // candidates count only after the whole list is read.
        if (monitor.primary)
            return RectOf(area);
        if (!at_origin && monitor.x == 0 && monitor.y == 0)
            at_origin = &monitor;
        if (!first)
            first = &monitor;
    }
    const MonitorArea* chosen = at_origin ? at_origin : first;
    if (!chosen)
        return ChooseMainScreen(outputs, root_width, root_height);
    return RectOf(
        PixelRect { chosen->x, chosen->y, chosen->x + chosen->width, chosen->y + chosen->height });
}

} // namespace nelk::display::x11
