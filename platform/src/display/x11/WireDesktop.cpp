// The wire's conversation about the desktop around the kit's windows: which window manager
// runs, what the panels reserve, what the window manager did with each window, and the hints
// that say what a window is to it. Like Wire.cpp, every request here is sent with the
// backend's lock held; what to ask is decided by the pure rules (WindowPolicy.h, WorkArea.h).
//
// Nothing the server or another client says is trusted for its size: every property and
// every list is checked against the reply's real length before a count in it is used.
#include "display/x11/Replies.h"
#include "display/x11/Wire.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace nelk::display::x11 {

namespace {

constexpr const char* desktop_atom_names[] = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_WORKAREA",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_STRUT",
    "_NET_WM_STRUT_PARTIAL",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_STATE",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_DESKTOP",
    "_NET_WM_NAME",
    "_WIN_LAYER",
    "WM_STATE",
};

enum DesktopAtom {
    net_supporting_wm_check,
    net_client_list,
    net_workarea,
    net_current_desktop,
    net_wm_strut,
    net_wm_strut_partial,
    net_frame_extents,
    net_wm_window_type,
    net_wm_window_type_dock,
    net_wm_window_type_normal,
    net_wm_window_type_utility,
    net_wm_window_type_tooltip,
    net_wm_state,
    net_wm_state_sticky,
    net_wm_state_above,
    net_wm_state_skip_taskbar,
    net_wm_state_skip_pager,
    net_wm_desktop,
    net_wm_name,
    win_layer,
    wm_state,
    desktop_atom_count,
};
static_assert(std::size(desktop_atom_names) == desktop_atom_count);

// _NET_WM_STATE's client message: add.
constexpr uint32 state_add = 1;
// ICCCM's WM_STATE of a window no manager holds.
constexpr uint32 withdrawn_state = 0;
// How often the kit asks again for a place that the window manager did not give.
constexpr int most_asks = 3;
// How many top-level windows are looked into for struts: past it, a desktop with that many
// is taken as it is rather than asked about each.
constexpr size_t most_windows = 4096;

// The property's 32-bit values, when the reply holds as many as it announces.
std::vector<uint32> Values32(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 32)
        return {};
    uint64 bytes = uint64(reply->value_len) * 4;
    if (!ReplyHolds(reply, bytes))
        return {};
    const uint32* values = static_cast<const uint32*>(xcb_get_property_value(reply));
    return std::vector<uint32>(values, values + reply->value_len);
}

std::string Text8(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 8)
        return {};
    if (!ReplyHolds(reply, reply->value_len))
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply)), reply->value_len);
}

std::vector<xcb_window_t> ChildrenOf(const xcb_query_tree_reply_t* reply)
{
    if (!reply || !ReplyHolds(reply, uint64(reply->children_len) * 4))
        return {};
    const xcb_window_t* children = xcb_query_tree_children(reply);
    return std::vector<xcb_window_t>(children, children + reply->children_len);
}

// A position as the server takes it, held to its 16-bit range.
int32 PositionOf(int32 value)
{
    return std::clamp<int32>(
        value, std::numeric_limits<int16>::min(), std::numeric_limits<int16>::max());
}

int32 Int32Of(uint32 value)
{
    // Struts are CARDINALs; one past int32 is no strut anyone meant.
    return value > uint32(std::numeric_limits<int32>::max()) ? -1 : int32(value);
}

} // namespace

struct Wire::DesktopAtoms {
    xcb_intern_atom_cookie_t cookies[desktop_atom_count] = {};
    xcb_atom_t atom[desktop_atom_count] = {};
    xcb_atom_t operator[](DesktopAtom index) const { return atom[index]; }
};

void Wire::DesktopAtomsDeleter::operator()(DesktopAtoms* atoms) const
{
    delete atoms;
}

void Wire::AskDesktopAtoms()
{
    desktop_atoms.reset(new DesktopAtoms);
    for (int i = 0; i < desktop_atom_count; i++)
        desktop_atoms->cookies[i] = xcb_intern_atom(
            connection, 0, uint16(std::strlen(desktop_atom_names[i])), desktop_atom_names[i]);
}

bool Wire::TakeDesktopAtoms()
{
    for (int i = 0; i < desktop_atom_count; i++) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, desktop_atoms->cookies[i], nullptr));
        if (!reply)
            return false;
        desktop_atoms->atom[i] = reply->atom;
    }
    return true;
}

void Wire::SetDesktopHints(xcb_window_t window, const WindowPolicy& policy)
{
    const DesktopAtoms& a = *desktop_atoms;
    auto set = [&](xcb_atom_t property, xcb_atom_t type, uint32 count, const void* data) {
        xcb_change_property(
            connection, XCB_PROP_MODE_REPLACE, window, property, type, 32, count, data);
    };
    DesktopAtom kind = policy.kind == WindowKind::Dock ? net_wm_window_type_dock
        : policy.kind == WindowKind::Utility           ? net_wm_window_type_utility
        : policy.kind == WindowKind::Tooltip           ? net_wm_window_type_tooltip
                                                       : net_wm_window_type_normal;
    xcb_atom_t type[] = { a[kind] };
    set(a[net_wm_window_type], XCB_ATOM_ATOM, 1, type);
    std::vector<xcb_atom_t> state;
    for (auto [wanted, atom] : { std::pair { policy.sticky, net_wm_state_sticky },
             std::pair { policy.above, net_wm_state_above },
             std::pair { policy.skip_taskbar, net_wm_state_skip_taskbar },
             std::pair { policy.skip_pager, net_wm_state_skip_pager } }) {
        if (wanted)
            state.push_back(a[atom]);
    }
    if (state.empty())
        xcb_delete_property(connection, window, a[net_wm_state]);
    else
        set(a[net_wm_state], XCB_ATOM_ATOM, uint32(state.size()), state.data());
    if (policy.desktop) {
        uint32 desktop = *policy.desktop;
        set(a[net_wm_desktop], XCB_ATOM_CARDINAL, 1, &desktop);
    } else {
        xcb_delete_property(connection, window, a[net_wm_desktop]);
    }
    if (policy.layer) {
        uint32 layer = *policy.layer;
        set(a[win_layer], XCB_ATOM_CARDINAL, 1, &layer);
    } else {
        xcb_delete_property(connection, window, a[win_layer]);
    }
}

Wire::Desktop Wire::ReadDesktop(std::span<const xcb_window_t> own)
{
    const DesktopAtoms& a = *desktop_atoms;
    xcb_window_t root = screen->root;
    auto property = [&](xcb_window_t window, DesktopAtom name, uint32 words) {
        return xcb_get_property(
            connection, 0, window, a[name], XCB_GET_PROPERTY_TYPE_ANY, 0, words);
    };
    auto reply = [&](xcb_get_property_cookie_t cookie) {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(connection, cookie, nullptr));
    };
    // First round: what the root says, and its children.
    auto geometry_cookie = xcb_get_geometry(connection, root);
    auto check_cookie = property(root, net_supporting_wm_check, 1);
    auto clients_cookie = property(root, net_client_list, uint32(most_windows));
    auto workarea_cookie = property(root, net_workarea, 4 * 64);
    auto current_cookie = property(root, net_current_desktop, 1);
    auto tree_cookie = xcb_query_tree(connection, root);

    Desktop desktop;
    desktop.root_width = screen->width_in_pixels;
    desktop.root_height = screen->height_in_pixels;
    if (Reply<xcb_get_geometry_reply_t> geometry {
            xcb_get_geometry_reply(connection, geometry_cookie, nullptr) }) {
        desktop.root_width = geometry->width;
        desktop.root_height = geometry->height;
    }
    std::vector<uint32> check = Values32(reply(check_cookie).get());
    std::vector<uint32> clients = Values32(reply(clients_cookie).get());
    std::vector<uint32> workarea = Values32(reply(workarea_cookie).get());
    std::vector<uint32> current = Values32(reply(current_cookie).get());
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, tree_cookie, nullptr));
    std::vector<xcb_window_t> top_level = ChildrenOf(tree.get());
    if (top_level.size() > most_windows)
        top_level.resize(most_windows);

    size_t index = current.empty() ? 0 : size_t(current[0]) * 4;
    if (index + 4 > workarea.size())
        index = 0;
    if (workarea.size() >= index + 4) {
        int32 x = Int32Of(workarea[index]), y = Int32Of(workarea[index + 1]);
        int32 width = Int32Of(workarea[index + 2]), height = Int32Of(workarea[index + 3]);
        if (x >= 0 && y >= 0 && width > 0 && height > 0 && x <= desktop.root_width
            && y <= desktop.root_height)
            desktop.workarea = PixelRect { x, y, int32(std::min<int64>(int64(x) + width, 65536)),
                int32(std::min<int64>(int64(y) + height, 65536)) };
    }

    // Second round: the manager's name (on a check window that names itself, as EWMH has a
    // live one do), and what the root's children hold: window managers frame a client one
    // level down.
    xcb_get_property_cookie_t own_check_cookie = {}, name_cookie = {};
    if (!check.empty() && check[0] != XCB_NONE) {
        own_check_cookie = property(check[0], net_supporting_wm_check, 1);
        name_cookie = property(check[0], net_wm_name, 256);
    }
    std::vector<xcb_query_tree_cookie_t> subtree_cookies;
    for (xcb_window_t window : top_level)
        subtree_cookies.push_back(xcb_query_tree(connection, window));
    if (own_check_cookie.sequence) {
        std::vector<uint32> own_check = Values32(reply(own_check_cookie).get());
        std::string name = Text8(reply(name_cookie).get());
        if (!own_check.empty() && own_check[0] == check[0])
            // A manager that says no name is a manager all the same.
            desktop.manager = name.empty() ? Manager::Other : ManagerNamed(name);
    }
    std::vector<xcb_window_t> candidates(clients.begin(), clients.end());
    candidates.insert(candidates.end(), top_level.begin(), top_level.end());
    for (auto cookie : subtree_cookies) {
        Reply<xcb_query_tree_reply_t> subtree(xcb_query_tree_reply(connection, cookie, nullptr));
        for (xcb_window_t child : ChildrenOf(subtree.get())) {
            if (candidates.size() < 2 * most_windows)
                candidates.push_back(child);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::erase_if(candidates, [&](xcb_window_t window) {
        return window == XCB_NONE || std::find(own.begin(), own.end(), window) != own.end();
    });

    // Third round: each candidate's struts, and whether it is on the screen at all.
    struct Asked {
        xcb_window_t window;
        xcb_get_property_cookie_t partial, whole;
        xcb_get_window_attributes_cookie_t attributes;
    };
    std::vector<Asked> asked;
    for (xcb_window_t window : candidates)
        asked.push_back({ window, property(window, net_wm_strut_partial, 12),
            property(window, net_wm_strut, 4), xcb_get_window_attributes(connection, window) });
    for (const Asked& each : asked) {
        std::vector<uint32> partial = Values32(reply(each.partial).get());
        std::vector<uint32> whole = Values32(reply(each.whole).get());
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, each.attributes, nullptr));
        if (partial.size() < 12 && whole.size() < 4)
            continue;
        // NOTE: followed whether mapped or not: a panel that shows again says so by its map,
        // a panel whose strut changes only by the property.
        uint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, each.window, XCB_CW_EVENT_MASK, &mask);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Strut strut;
        if (partial.size() >= 12) {
            int32 v[12];
            for (int i = 0; i < 12; i++)
                v[i] = Int32Of(partial[size_t(i)]);
            strut = { v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11] };
        } else {
            strut = WholeEdges(Int32Of(whole[0]), Int32Of(whole[1]), Int32Of(whole[2]),
                Int32Of(whole[3]), desktop.root_width, desktop.root_height);
        }
        if (strut.left || strut.right || strut.top || strut.bottom)
            desktop.struts.push_back(strut);
    }
    manager = desktop.manager;
    return desktop;
}

uint32 Wire::DesktopChange(const xcb_generic_event_t* event, xcb_window_t* which) const
{
    const DesktopAtoms& a = *desktop_atoms;
    xcb_window_t root = screen->root;
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        *which = notify->window;
        if (notify->window == root) {
            if (notify->atom == a[net_supporting_wm_check])
                return manager_changed | work_area_changed;
            if (notify->atom == a[net_workarea] || notify->atom == a[net_client_list]
                || notify->atom == a[net_current_desktop])
                return work_area_changed;
            return 0;
        }
        if (notify->atom == a[net_wm_strut] || notify->atom == a[net_wm_strut_partial])
            return work_area_changed;
        if (notify->atom == a[net_frame_extents] || notify->atom == a[wm_state])
            return placement_changed;
        return 0;
    }
    case XCB_CONFIGURE_NOTIFY: {
        auto* notify = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        *which = notify->window;
        if (notify->event != root)
            return placement_changed;
        // A managed window moved or restacked; an override-redirect one is its own client's
        // business.
        return notify->override_redirect ? 0u : uint32(restacked);
    }
    case XCB_REPARENT_NOTIFY: {
        auto* notify = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        *which = notify->window;
        return notify->event == root ? work_area_changed : placement_changed;
    }
    case XCB_MAP_NOTIFY: {
        auto* notify = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        *which = notify->window;
        // A window mapped over the kit's (a panel, a window manager's own), or a panel that
        // shows again.
        if (notify->event != root)
            return work_area_changed;
        // A menu or a tooltip (override-redirect) is its client's own business, but i3's
        // frames are override-redirect too.
        return work_area_changed | (notify->override_redirect ? mapped_unmanaged : mapped_over);
    }
    case XCB_UNMAP_NOTIFY:
        *which = reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
        return work_area_changed;
    case XCB_DESTROY_NOTIFY:
        *which = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        return work_area_changed;
    default:
        return 0;
    }
}

bool Wire::FollowPlacement(WindowImage& image, const xcb_generic_event_t* event)
{
    const DesktopAtoms& a = *desktop_atoms;
    uint8 type = event->response_type & 0x7f;
    bool stale = false;
    FrameExtents extents_before = image.extents;
    int32 border_before = image.border;
    if (type == XCB_REPARENT_NOTIFY)
        image.parent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->parent;
    if (image.readoption != Readoption::None && image.mapped
        && (type == XCB_REPARENT_NOTIFY || type == XCB_PROPERTY_NOTIFY)) {
        // A manager lets a window go by taking it back to the root or by withdrawing its
        // WM_STATE (ICCCM 4.1.4).
        bool unframed = type == XCB_REPARENT_NOTIFY && image.parent == screen->root;
        bool state_changed = type == XCB_PROPERTY_NOTIFY
            && reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == a[wm_state];
        std::optional<uint32> state;
        if (state_changed)
            state = WindowState(image.window);
        bool let_go = unframed || (state_changed && (!state || *state == withdrawn_state));
        if (image.readoption == Readoption::Withdrawing && let_go) {
            image.readoption = Readoption::None;
            MapAgain(image);
            return true;
        }
        if (image.readoption == Readoption::Withdrawing)
            return false;
    }
    if (type == XCB_CONFIGURE_NOTIFY) {
        auto* notify = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        // NOTE: the server made it before it had the kit's last placing request: what it says
        // is overtaken already.
        stale = int32(event->full_sequence - image.last_configure) < 0;
        image.placed.right = image.placed.left + notify->width;
        image.placed.bottom = image.placed.top + notify->height;
        image.border = notify->border_width;
        bool on_root = image.parent == XCB_NONE || image.parent == screen->root;
        // A window manager's own notice (synthetic) is in root coordinates, as ICCCM has it;
        // the server's is in the parent's. Either places the border's corner, which the
        // window's own pixels lie inside.
        if (on_root || (event->response_type & 0x80)) {
            int32 left = notify->x + notify->border_width, top = notify->y + notify->border_width;
            image.placed = { left, top, left + notify->width, top + notify->height };
        }
    }
    bool reparented = image.parent != XCB_NONE && image.parent != screen->root;
    if (reparented || type == XCB_PROPERTY_NOTIFY) {
        auto origin = xcb_translate_coordinates(connection, image.window, screen->root, 0, 0);
        auto extents = xcb_get_property(
            connection, 0, image.window, a[net_frame_extents], XCB_ATOM_CARDINAL, 0, 4);
        Reply<xcb_translate_coordinates_reply_t> at(
            xcb_translate_coordinates_reply(connection, origin, nullptr));
        std::vector<uint32> sides = Values32(
            Reply<xcb_get_property_reply_t>(xcb_get_property_reply(connection, extents, nullptr))
                .get());
        if (at)
            image.placed = { at->dst_x, at->dst_y, at->dst_x + image.placed.Width(),
                at->dst_y + image.placed.Height() };
        if (sides.size() >= 4) {
            FrameExtents frame { std::min(Int32Of(sides[0]), 1024),
                std::min(Int32Of(sides[1]), 1024), std::min(Int32Of(sides[2]), 1024),
                std::min(Int32Of(sides[3]), 1024) };
            if (frame.left >= 0 && frame.right >= 0 && frame.top >= 0 && frame.bottom >= 0)
                image.extents = frame;
        } else {
            image.extents = {};
        }
    }
    // NOTE: a new frame is the manager's new word, and the asks start again: awesome says a
    // border's extents, the kit asks the border away and places the window past it, and the
    // window is then off by that border once awesome has taken it away. A manager that keeps
    // changing the frame is followed a few times, not for ever.
    if ((image.extents != extents_before || image.border != border_before)
        && image.frame_changes < most_asks) {
        image.frame_changes++;
        image.asked_again = 0;
    }
    if (!image.mapped || stale || image.asked_again >= most_asks)
        return false;
    bool framed = image.extents != FrameExtents {} || image.border != 0;
    bool elsewhere = image.placed.left != image.x || image.placed.top != image.y;
    bool resized = image.placed.Width() != image.width || image.placed.Height() != image.height;
    if (!framed && !elsewhere && !resized)
        return false;
    image.asked_again++;
    if (framed && image.policy.no_border) {
        uint32 none = 0;
        xcb_configure_window(connection, image.window, XCB_CONFIG_WINDOW_BORDER_WIDTH, &none);
    }
    // A frame that stays is left to reach past the window: the window's own pixels go where
    // the kit wants them, as without a frame.
    int32 values[4]
        = { PositionOf(image.AskedX()), PositionOf(image.AskedY()), image.width, image.height };
    image.last_configure = xcb_configure_window(connection, image.window,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
            | XCB_CONFIG_WINDOW_HEIGHT,
        values)
                               .sequence;
    return true;
}

void Wire::Raise(WindowImage& image)
{
    if (!image.mapped)
        return;
    uint32 above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, image.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void Wire::SendStates(const WindowImage& image)
{
    const DesktopAtoms& a = *desktop_atoms;
    auto send = [&](xcb_atom_t type, uint32 d0, uint32 d1, uint32 d2) {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = image.window;
        message.type = type;
        message.data.data32[0] = d0;
        message.data.data32[1] = d1;
        message.data.data32[2] = d2;
        message.data.data32[3] = 1; // from an application
        xcb_send_event(connection, 0, screen->root,
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char*>(&message));
    };
    const WindowPolicy& policy = image.policy;
    if (policy.above || policy.sticky)
        send(a[net_wm_state], state_add,
            policy.above ? a[net_wm_state_above] : a[net_wm_state_sticky],
            policy.above && policy.sticky ? a[net_wm_state_sticky] : 0);
    if (policy.skip_taskbar || policy.skip_pager)
        send(a[net_wm_state], state_add,
            policy.skip_taskbar ? a[net_wm_state_skip_taskbar] : a[net_wm_state_skip_pager],
            policy.skip_taskbar && policy.skip_pager ? a[net_wm_state_skip_pager] : 0);
    if (policy.desktop)
        send(a[net_wm_desktop], *policy.desktop, 0, 0);
    if (policy.layer)
        send(a[win_layer], *policy.layer, 0, 0);
}

void Wire::Readopt(WindowImage& image, Manager now)
{
    WindowPolicy policy = PolicyFor(image.type, image.flags, image.workspaces, now);
    image.asked_again = 0;
    image.frame_changes = 0;
    image.maps_again = 0;
    if (policy == image.policy) {
        if (image.mapped && !policy.override_redirect)
            SendStates(image);
        Raise(image);
        return;
    }
    bool remap = image.mapped
        && (policy.kind != image.policy.kind
            || policy.override_redirect != image.policy.override_redirect);
    uint32 override_redirect = policy.override_redirect ? 1 : 0;
    bool was_managed = !image.policy.override_redirect;
    image.policy = policy;
    image.fixed_size = policy.fixed_size;
    if (!remap) {
        xcb_change_window_attributes(
            connection, image.window, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
        SetHints(image.window, image.title.c_str(), policy);
        SetSizeHints(image);
        if (image.mapped && !policy.override_redirect)
            SendStates(image);
        Raise(image);
        return;
    }
    // NOTE: a mapped window that changes kind is mapped again, so that the new manager takes
    // it as what it is now. One that a manager holds is withdrawn first and mapped again once
    // that manager has let it go (FollowPlacement): mapped at once, it would still be the old
    // one's. An override-redirect window no manager holds.
    if (!was_managed) {
        xcb_unmap_window(connection, image.window);
        MapAgain(image);
        return;
    }
    // NOTE: with no manager left (the old one ended), nothing holds the window, whatever its
    // WM_STATE still says.
    std::optional<uint32> state = WindowState(image.window);
    bool held = (image.parent != XCB_NONE && image.parent != screen->root)
        || (now != Manager::None && state && *state != withdrawn_state);
    if (held) {
        Withdraw(image);
        return;
    }
    // NOTE: not held (yet): a manager that leaves a dock alone (bspwm) never will. It is mapped
    // again at once; should a manager that is still starting drop that map, or take the old
    // window and let it go again, the reader maps it once more (X11Backend::UnansweredMaps).
    xcb_unmap_window(connection, image.window);
    MapAgain(image);
}

void Wire::Withdraw(WindowImage& image)
{
    xcb_unmap_window(connection, image.window);
    xcb_unmap_notify_event_t notice = {};
    notice.response_type = XCB_UNMAP_NOTIFY;
    notice.event = screen->root;
    notice.window = image.window;
    xcb_send_event(connection, 0, screen->root,
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&notice));
    image.readoption = Readoption::Withdrawing;
}

std::optional<uint32> Wire::WindowState(xcb_window_t window)
{
    const DesktopAtoms& a = *desktop_atoms;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, window, a[wm_state], XCB_GET_PROPERTY_TYPE_ANY, 0, 2),
        nullptr));
    std::vector<uint32> values = Values32(reply.get());
    if (values.empty())
        return std::nullopt;
    return values[0];
}

void Wire::MapAgain(WindowImage& image)
{
    // NOTE: the hints are written again here: a manager that let the window go has taken its
    // _NET_WM_STATE and _NET_WM_DESKTOP away, as EWMH has it do for a withdrawn window.
    uint32 override_redirect = image.policy.override_redirect ? 1 : 0;
    xcb_change_window_attributes(
        connection, image.window, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
    SetHints(image.window, image.title.c_str(), image.policy);
    SetSizeHints(image);
    image.seen_mapped = false;
    xcb_map_window(connection, image.window);
    int32 position[2] = { PositionOf(image.AskedX()), PositionOf(image.AskedY()) };
    image.last_configure = xcb_configure_window(
        connection, image.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position)
                               .sequence;
    image.asked_again = 0;
    image.frame_changes = 0;
    Raise(image);
}

} // namespace nelk::display::x11
