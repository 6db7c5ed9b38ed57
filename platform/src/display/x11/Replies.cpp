/*
 * Checks variable-length data from the server against its announced length before the counts in it
 * are used to step further. SetupHolds only answers yes or no and leaves the set-up to be read in
 * place, while MonitorsOf copies what it accepts into areas that outlive the reply. In both, a
 * fixed part is checked before its counts are read.
 */
#include "display/x11/Replies.h"

#include <cstring>

namespace nelk::display::x11 {

bool SetupHolds(const xcb_setup_t* setup)
{
    const uint8* start = reinterpret_cast<const uint8*>(setup);
    // The length counts 4-byte units after the first 8 bytes, which libxcb always has.
    size_t size = 8 + size_t(setup->length) * 4;
    auto holds = [&](const void* data, size_t bytes) {
        size_t offset = size_t(static_cast<const uint8*>(data) - start);
        // Comparing with what is left after the offset, rather than adding offset and bytes, keeps
        // a large count from wrapping round and passing.
        return offset <= size && bytes <= size - offset;
    };
    // The order matters: the vendor and format counts lie in the fixed part, and the screens are
    // found from where the formats end.
    if (!holds(setup, sizeof(xcb_setup_t))
        || !holds(xcb_setup_vendor(setup), size_t(xcb_setup_vendor_length(setup)))
        || !holds(xcb_setup_pixmap_formats(setup),
            size_t(xcb_setup_pixmap_formats_length(setup)) * sizeof(xcb_format_t)))
        return false;
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < xcb_setup_roots_length(setup); i++) {
        // NOTE: xcb_screen_next measures the screen through its depths, so every depth of a
        // screen is checked before the next screen is looked for.
        const xcb_screen_t* screen = screens.data;
        if (!holds(screen, sizeof(xcb_screen_t)))
            return false;
        auto depths = xcb_screen_allowed_depths_iterator(screen);
        for (int j = 0; j < xcb_screen_allowed_depths_length(screen); j++) {
            if (!holds(depths.data, sizeof(xcb_depth_t))
                || !holds(xcb_depth_visuals(depths.data),
                    size_t(xcb_depth_visuals_length(depths.data)) * sizeof(xcb_visualtype_t)))
                return false;
            xcb_depth_next(&depths);
        }
        xcb_screen_next(&screens);
    }
    return true;
}

std::vector<MonitorArea> MonitorsOf(const xcb_randr_get_monitors_reply_t* reply)
{
    std::vector<MonitorArea> monitors;
    uint64 size = 32 + uint64(reply->length) * 4;
    uint64 at = sizeof(xcb_randr_get_monitors_reply_t);
    const uint8* bytes = reinterpret_cast<const uint8*>(reply);
    for (uint32 i = 0; i < reply->nMonitors; i++) {
        // The first test keeps the subtraction from wrapping below zero.
        if (size < at || size - at < sizeof(xcb_randr_monitor_info_t))
            return {};
        xcb_randr_monitor_info_t info;
        std::memcpy(&info, bytes + at, sizeof info);
        // One monitor with one output takes 24 + 4 bytes, so a reply of length 7 (60 bytes) holds
        // it exactly: 32 + 28. Were it to announce two outputs, 64 would pass the end and the
        // whole list, earlier monitors included, would be dropped.
        at += sizeof info + uint64(info.nOutput) * sizeof(xcb_randr_output_t);
        if (at > size)
            return {};
        monitors.push_back({ info.x, info.y, info.width, info.height, info.primary != 0 });
    }
    return monitors;
}

} // namespace nelk::display::x11
