// The wire's reading of the user's scale: the root window's resources (x11/Scale.h).
#include "display/x11/Replies.h"
#include "display/x11/Wire.h"

#include <algorithm>

namespace nelk::display::x11 {

namespace {

// Resources past this many bytes are not read: Xft.dpi is among the first lines a settings
// daemon or xrdb writes, and a database this long is no desktop's.
constexpr uint32 resources_most = 256 * 1024;

} // namespace

xcb_get_property_cookie_t Wire::AskResources()
{
    return xcb_get_property(connection, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
        0, resources_most / 4);
}

std::string Wire::ReadResources(xcb_get_property_cookie_t cookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 8)
        return {};
    // NOTE: the value's length is checked against the reply's, as every count from the
    // server is: libxcb reads as many bytes as the reply's length says.
    int length = std::max(0, xcb_get_property_value_length(reply.get()));
    if (!ReplyHolds(reply.get(), uint64(length)))
        return {};
    return std::string(
        static_cast<const char*>(xcb_get_property_value(reply.get())), size_t(length));
}

} // namespace nelk::display::x11
