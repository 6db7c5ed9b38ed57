#include "display/x11/Wire.h"
#include "display/x11/Replies.h"

#include "support/Say.h"

#include <nelk/interface.h>

#include <xcb/bigreq.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nelk::display::x11 {

namespace {

using nelk::detail::ProgramName;
using nelk::detail::Say;

// A put-image request's fixed part, before its pixels.
constexpr uint32 put_image_header = 24;
// A put-image's destination is a 16-bit signed position: the window's pixels from this column
// or row on cannot be reached. The window layer keeps framebuffers far below it.
constexpr int32 addressable = 32768;
// From this size on an area goes through shared memory: below it, copying the pixels into
// the socket costs less than the fence that guards the segment.
constexpr size_t shared_memory_from = 64 * 1024;

constexpr const char* atom_names[] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "_MOTIF_WM_HINTS",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
};

enum AtomIndex {
    wm_protocols,
    wm_delete_window,
    motif_wm_hints,
    net_wm_pid,
    net_wm_name,
    utf8_string,
    atom_count,
};
static_assert(std::size(atom_names) == atom_count);

// ICCCM's WM_SIZE_HINTS flags and WM_HINTS flags.
enum : uint32 {
    us_position = 1 << 0,
    us_size = 1 << 1,
    p_position = 1 << 2,
    p_size = 1 << 3,
    p_min_size = 1 << 4,
    p_max_size = 1 << 5,
};
enum : uint32 {
    input_hint = 1 << 0,
    state_hint = 1 << 1,
};
constexpr uint32 normal_state = 1;

// The server's coordinates are 16 bits wide: positions are int16, sizes 1 to 65535. Every
// position and size the wire sends goes through one of these two, so a value out of range
// stops at the edge of the range instead of wrapping to the other side of it.
int16 Position(int32 value)
{
    return int16(std::clamp<int32>(
        value, std::numeric_limits<int16>::min(), std::numeric_limits<int16>::max()));
}

uint16 Extent(int32 value)
{
    return uint16(std::clamp<int32>(value, 1, std::numeric_limits<uint16>::max()));
}

} // namespace

struct Wire::Atoms {
    xcb_atom_t atom[atom_count] = {};
    xcb_atom_t operator[](AtomIndex index) const { return atom[index]; }
};

struct ShmImage {
    xcb_shm_seg_t segment = 0;
    uint8* memory = nullptr;
    size_t size = 0;
    int32 width = 0;
    int32 height = 0;
    // The server may still be reading the segment until this request's reply is in.
    bool fenced = false;
    xcb_get_input_focus_cookie_t fence = {};

    ~ShmImage()
    {
        if (memory)
            munmap(memory, size);
    }
};

WindowImage::WindowImage() = default;
WindowImage::WindowImage(WindowImage&&) = default;
WindowImage& WindowImage::operator=(WindowImage&&) = default;
WindowImage::~WindowImage() = default;

std::unique_ptr<Wire> Wire::Connect(const char* display_name)
{
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display_name, &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<Wire> wire(new Wire);
    wire->connection = connection;
    if (const char* refusal = wire->Setup(screen_number)) {
        Say("the X server %s is refused: %s", display_name ? display_name : "", refusal);
        return nullptr;
    }
    return wire;
}

Wire::~Wire()
{
    if (connection)
        xcb_disconnect(connection);
}

// A 24-bit true-colour visual with the kit's channel order, the root's own if it is one, and
// how its pixels are laid out in an image; null, or why the screen has none the kit can use.
const char* Wire::ChooseVisual(const xcb_setup_t* setup)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual;
         xcb_depth_next(&depths)) {
        if (depths.data->depth != 24)
            continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t* type = visuals.data;
            if (type->_class != XCB_VISUAL_CLASS_TRUE_COLOR || type->red_mask != 0xff0000
                || type->green_mask != 0xff00 || type->blue_mask != 0xff)
                continue;
            if (!visual || type->visual_id == screen->root_visual)
                visual = type->visual_id;
        }
    }
    if (!visual)
        return "it has no 24-bit true-colour visual";
    bool has_format = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            bits_per_pixel = formats.data->bits_per_pixel;
            scanline_pad = formats.data->scanline_pad;
            has_format = true;
        }
    }
    // The only formats that a 24-bit visual's pixels can have, and the pads the protocol
    // allows: anything else would make every row's size a guess (a pad of 0 a division by 0).
    if (!has_format || (bits_per_pixel != 24 && bits_per_pixel != 32)
        || (scanline_pad != 8 && scanline_pad != 16 && scanline_pad != 32))
        return "its pixels at depth 24 have no format the kit can write";
    lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    native_format = bits_per_pixel == 32 && lsb_first;
    return nullptr;
}

const char* Wire::Setup(int screen_number)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (!SetupHolds(setup))
        return "its set-up announces more than it holds";
    auto roots = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && roots.rem; i++)
        xcb_screen_next(&roots);
    if (!roots.rem)
        return "it has no such screen";
    screen = roots.data;

    if (const char* refused = ChooseVisual(setup))
        return refused;

    // NOTE: every request below goes out before the first reply is awaited, so the whole
    // set-up costs two round trips.
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    xcb_prefetch_extension_data(connection, &xcb_big_requests_id);
    xcb_intern_atom_cookie_t atom_cookies[atom_count];
    for (int i = 0; i < atom_count; i++)
        atom_cookies[i]
            = xcb_intern_atom(connection, 0, uint16(std::strlen(atom_names[i])), atom_names[i]);
    AskDesktopAtoms();

    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    xcb_prefetch_maximum_request_length(connection);
    xcb_randr_query_version_cookie_t randr_version = {};
    if (randr && randr->present) {
        randr_event_base = randr->first_event;
        randr_version = xcb_randr_query_version(connection, 1, 5);
        // NOTE: asked now, in the same round trip: the server takes the version first, and
        // the first look at the screen needs no round trip of its own. The monitors are asked
        // before the version is known; a server without them answers with an error, which
        // counts as no list.
        first_resources = xcb_randr_get_screen_resources_current(connection, screen->root);
        first_primary = xcb_randr_get_output_primary(connection, screen->root);
        first_monitors = xcb_randr_get_monitors(connection, screen->root, 1);
    }
    xcb_shm_query_version_cookie_t shm_version = {};
    if (shm && shm->present && native_format)
        shm_version = xcb_shm_query_version(connection);
    if (colormap == XCB_NONE && visual != screen->root_visual) {
        colormap = xcb_generate_id(connection);
        xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    }
    // The root's size changes without RandR too (and RandR reports it on the root as well).
    // Its children and properties tell of the window manager and the panels (WireDesktop.cpp).
    uint32 root_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
        | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &root_events);

    atoms = std::make_unique<Atoms>();
    for (int i = 0; i < atom_count; i++) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, atom_cookies[i], nullptr));
        if (!reply)
            return "the connection broke during set-up";
        atoms->atom[i] = reply->atom;
    }
    if (!TakeDesktopAtoms())
        return "the connection broke during set-up";
    if (randr && randr->present) {
        Reply<xcb_randr_query_version_reply_t> reply(
            xcb_randr_query_version_reply(connection, randr_version, nullptr));
        // Screen resources without probing the outputs need RandR 1.3.
        has_randr = reply
            && (reply->major_version > 1
                || (reply->major_version == 1 && reply->minor_version >= 3));
        has_monitors = has_randr
            && (reply->major_version > 1
                || (reply->major_version == 1 && reply->minor_version >= 5));
        if (!has_randr) {
            xcb_discard_reply(connection, first_resources.sequence);
            xcb_discard_reply(connection, first_primary.sequence);
            first_resources = {};
            first_primary = {};
        }
        if (!has_monitors) {
            xcb_discard_reply(connection, first_monitors.sequence);
            first_monitors = {};
        }
        if (has_randr)
            xcb_randr_select_input(connection, screen->root,
                XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                    | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    if (shm_version.sequence) {
        Reply<xcb_shm_query_version_reply_t> reply(
            xcb_shm_query_version_reply(connection, shm_version, nullptr));
        has_shm = reply
            && (reply->major_version > 1
                || (reply->major_version == 1 && reply->minor_version >= 2));
    }
    // Held to what a put-image's length can say, in bytes.
    max_request_bytes
        = uint32(std::min<uint64>(uint64(xcb_get_maximum_request_length(connection)) * 4,
            std::numeric_limits<uint32>::max()));
    // A server whose limit leaves no room for one pixel of a put-image could never be shown
    // anything.
    if (ChunkOf(PixelRect { 0, 0, 1, 1 }).columns == 0)
        return "its request limit leaves no room for one pixel";
    return xcb_connection_has_error(connection) ? "the connection broke during set-up" : nullptr;
}

int Wire::Fd() const
{
    return xcb_get_file_descriptor(connection);
}

bool Wire::HasError() const
{
    return broken || xcb_connection_has_error(connection) != 0;
}

void Wire::Break(const char* reason)
{
    Say("closing the X connection: %s", reason);
    // NOTE: the socket is shut down, not closed: libxcb keeps its descriptor until it
    // disconnects. The reader's poll wakes at once, and every later read or write fails, so
    // no thread waits for a reply that will never come.
    broken = true;
    shutdown(xcb_get_file_descriptor(connection), SHUT_RDWR);
}

Reply<xcb_generic_event_t> Wire::NextEvent()
{
    return Reply<xcb_generic_event_t>(xcb_poll_for_event(connection));
}

Reply<xcb_generic_event_t> Wire::NextQueuedEvent()
{
    return Reply<xcb_generic_event_t>(xcb_poll_for_queued_event(connection));
}

ScreenQuery Wire::AskScreen()
{
    ScreenQuery query;
    ScreenLayout& layout = query.layout;
    layout.root_width = screen->width_in_pixels;
    layout.root_height = screen->height_in_pixels;
    xcb_randr_get_screen_resources_current_cookie_t resources_cookie = first_resources;
    xcb_randr_get_output_primary_cookie_t primary_cookie = first_primary;
    query.monitors = first_monitors;
    // The first look uses what the set-up asked for, and the root's size the set-up gave.
    bool first = first_resources.sequence != 0;
    first_resources = {};
    first_primary = {};
    first_monitors = {};
    xcb_get_geometry_cookie_t geometry_cookie = {};
    if (!first) {
        geometry_cookie = xcb_get_geometry(connection, screen->root);
        if (has_randr) {
            resources_cookie = xcb_randr_get_screen_resources_current(connection, screen->root);
            primary_cookie = xcb_randr_get_output_primary(connection, screen->root);
        }
        if (has_monitors)
            query.monitors = xcb_randr_get_monitors(connection, screen->root, 1);
        if (Reply<xcb_get_geometry_reply_t> geometry {
                xcb_get_geometry_reply(connection, geometry_cookie, nullptr) }) {
            layout.root_width = geometry->width;
            layout.root_height = geometry->height;
        }
    }
    if (!has_randr)
        return query;

    query.resources.reset(
        xcb_randr_get_screen_resources_current_reply(connection, resources_cookie, nullptr));
    query.primary.reset(xcb_randr_get_output_primary_reply(connection, primary_cookie, nullptr));
    const auto* resources = query.resources.get();
    // A reply that does not hold what it announces counts as no reply: the root's size.
    if (!resources
        || !ReplyHolds(resources,
            uint64(resources->num_crtcs) * sizeof(xcb_randr_crtc_t)
                + uint64(resources->num_outputs) * sizeof(xcb_randr_output_t)
                + uint64(resources->num_modes) * sizeof(xcb_randr_mode_info_t)
                + resources->names_len)) {
        query.resources.reset();
        return query;
    }
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources);
    int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources);
    for (int i = 0; i < crtc_count; i++)
        query.crtcs.push_back(
            xcb_randr_get_crtc_info(connection, crtcs[i], resources->config_timestamp));
    xcb_flush(connection);
    return query;
}

ScreenLayout Wire::ReadScreen(ScreenQuery query)
{
    ScreenLayout& layout = query.layout;
    if (query.monitors.sequence) {
        Reply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(connection, query.monitors, nullptr));
        if (monitors)
            layout.monitors = MonitorsOf(monitors.get());
    }
    if (!query.resources)
        return layout;
    const auto* resources = query.resources.get();
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources);
    int output_count = xcb_randr_get_screen_resources_current_outputs_length(resources);
    // An output that drives an active CRTC counts as connected: the server gives it a CRTC
    // only while something is there to show, and asking every output costs a round trip.
    struct Active {
        OutputArea area;
        std::vector<xcb_randr_output_t> outputs;
    };
    std::vector<Active> active;
    for (auto& cookie : query.crtcs) {
        Reply<xcb_randr_get_crtc_info_reply_t> crtc(
            xcb_randr_get_crtc_info_reply(connection, cookie, nullptr));
        if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0
            || !ReplyHolds(crtc.get(),
                (uint64(crtc->num_outputs) + crtc->num_possible_outputs)
                    * sizeof(xcb_randr_output_t)))
            continue;
        const xcb_randr_output_t* driven = xcb_randr_get_crtc_info_outputs(crtc.get());
        int driven_count = xcb_randr_get_crtc_info_outputs_length(crtc.get());
        if (driven_count == 0)
            continue;
        active.push_back({ { crtc->x, crtc->y, crtc->width, crtc->height, false },
            std::vector<xcb_randr_output_t>(driven, driven + driven_count) });
    }
    for (int i = 0; i < output_count; i++) {
        for (const Active& crtc : active) {
            if (std::find(crtc.outputs.begin(), crtc.outputs.end(), outputs[i])
                == crtc.outputs.end())
                continue;
            OutputArea area = crtc.area;
            area.primary = query.primary && query.primary->output == outputs[i];
            layout.outputs.push_back(area);
            break;
        }
    }
    return std::move(layout);
}

bool Wire::IsScreenChange(const xcb_generic_event_t* event) const
{
    uint8 type = event->response_type & 0x7f;
    if (type == XCB_CONFIGURE_NOTIFY)
        return reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == screen->root;
    return has_randr
        && (type == randr_event_base + XCB_RANDR_SCREEN_CHANGE_NOTIFY
            || type == randr_event_base + XCB_RANDR_NOTIFY);
}

bool Wire::IsDeleteRequest(const xcb_client_message_event_t* event) const
{
    return event->type == (*atoms)[wm_protocols] && event->format == 32
        && event->data.data32[0] == (*atoms)[wm_delete_window];
}

namespace {

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, uint16(std::min<size_t>(std::strlen(name), 0xffff)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t OwnerOf(xcb_connection_t* connection, xcb_atom_t selection)
{
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr));
    return reply ? reply->owner : XCB_NONE;
}

} // namespace

bool Wire::ClaimSelection(const char* name, xcb_window_t* owner)
{
    *owner = XCB_NONE;
    xcb_atom_t selection = InternAtom(connection, name);
    if (selection == XCB_ATOM_NONE)
        return true; // a server that cannot say: nothing stops this program
    // An input-only window that is never mapped: the owner, and what says who owns.
    xcb_window_t window = xcb_generate_id(connection);
    uint32 override_redirect = 1;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
        &override_redirect);
    uint32 pid = uint32(getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, (*atoms)[net_wm_pid],
        XCB_ATOM_CARDINAL, 32, 1, &pid);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE,
            XCB_ATOM_STRING, 8, uint32(std::strlen(host)), host);
    // NOTE: the look and the claim under one grab, so that no other client claims between them.
    xcb_grab_server(connection);
    xcb_window_t found = OwnerOf(connection, selection);
    if (found == XCB_NONE)
        xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
    xcb_ungrab_server(connection);
    if (found != XCB_NONE) {
        xcb_destroy_window(connection, window);
        xcb_flush(connection);
        *owner = found;
        return false;
    }
    xcb_flush(connection);
    return true;
}

xcb_window_t Wire::SelectionOwner(const char* name)
{
    xcb_atom_t selection = InternAtom(connection, name);
    return selection == XCB_ATOM_NONE ? xcb_window_t(XCB_NONE) : OwnerOf(connection, selection);
}

bool Wire::OwnerProcess(xcb_window_t window, uint32* pid, std::string* host)
{
    auto pid_cookie
        = xcb_get_property(connection, 0, window, (*atoms)[net_wm_pid], XCB_ATOM_CARDINAL, 0, 1);
    auto host_cookie = xcb_get_property(
        connection, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 64);
    Reply<xcb_get_property_reply_t> pid_reply(
        xcb_get_property_reply(connection, pid_cookie, nullptr));
    Reply<xcb_get_property_reply_t> host_reply(
        xcb_get_property_reply(connection, host_cookie, nullptr));
    // NOTE: each value's length is checked against the reply's, as every count from the
    // server is.
    if (host_reply && host_reply->format == 8) {
        int length = std::max(0, xcb_get_property_value_length(host_reply.get()));
        if (ReplyHolds(host_reply.get(), uint64(length)))
            host->assign(
                static_cast<const char*>(xcb_get_property_value(host_reply.get())), size_t(length));
    }
    if (!pid_reply || pid_reply->format != 32 || pid_reply->value_len != 1
        || !ReplyHolds(pid_reply.get(), 4))
        return false;
    std::memcpy(pid, xcb_get_property_value(pid_reply.get()), 4);
    return true;
}

WindowImage Wire::CreateWindow(const WindowSpec& spec)
{
    WindowPolicy policy = PolicyFor(spec.type, spec.flags, spec.workspaces, manager);
    WindowImage image;
    image.policy = policy;
    image.type = spec.type;
    image.flags = spec.flags;
    image.workspaces = spec.workspaces;
    image.title = spec.title ? spec.title : "";
    image.window = xcb_generate_id(connection);
    image.x = Position(spec.x);
    image.y = Position(spec.y);
    image.width = Extent(spec.width);
    image.height = Extent(spec.height);
    image.fixed_size = policy.fixed_size;

    // No background: the server leaves the area alone until the kit presents, so a window
    // never flashes a colour of the server's choosing. Its own structure and properties tell
    // where the window manager put and framed it. The values go in the order of their bits in
    // the mask.
    uint32 mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_BIT_GRAVITY
        | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    uint32 events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
        | XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (policy.hears_pointer)
        events |= XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
            | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW;
    uint32 values[6] = { XCB_BACK_PIXMAP_NONE, 0, XCB_GRAVITY_NORTH_WEST,
        policy.override_redirect ? 1u : 0u, events, 0 };
    if (colormap != XCB_NONE) {
        mask |= XCB_CW_COLORMAP;
        values[5] = colormap;
    }
    xcb_create_window(connection, depth, image.window, screen->root, int16(image.x), int16(image.y),
        uint16(image.width), uint16(image.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask,
        values);
    image.gc = xcb_generate_id(connection);
    uint32 no_exposures = 0;
    xcb_create_gc(connection, image.gc, image.window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    image.placed = { image.x, image.y, image.x + image.width, image.y + image.height };
    SetHints(image.window, spec.title, policy);
    SetSizeHints(image);
    return image;
}

void Wire::SetHints(xcb_window_t window, const char* title, const WindowPolicy& policy)
{
    auto set
        = [&](xcb_atom_t property, xcb_atom_t type, uint8 format, uint32 count, const void* data) {
              xcb_change_property(
                  connection, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
          };
    const char* name = ProgramName();
    if (!title || !*title)
        title = name;
    std::string wm_class = std::string(name) + '\0' + name + '\0';
    set(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32(wm_class.size()), wm_class.data());
    set(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32(std::strlen(title)), title);
    set((*atoms)[net_wm_name], (*atoms)[utf8_string], 8, uint32(std::strlen(title)), title);
    xcb_atom_t protocols[] = { (*atoms)[wm_delete_window] };
    set((*atoms)[wm_protocols], XCB_ATOM_ATOM, 32, 1, protocols);
    uint32 pid = uint32(getpid());
    set((*atoms)[net_wm_pid], XCB_ATOM_CARDINAL, 32, 1, &pid);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        set(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, uint32(std::strlen(host)), host);

    // What the window is to the window manager (WindowPolicy.h); properties it does not set
    // are left out, so the window manager's defaults apply.
    uint32 wm_hints[9] = { input_hint | state_hint, policy.takes_focus ? 1u : 0u, normal_state };
    set(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wm_hints);
    if (!policy.decorated) {
        uint32 motif[5] = { 2, 0, 0, 0, 0 }; // flags: decorations; decorations: none
        set((*atoms)[motif_wm_hints], (*atoms)[motif_wm_hints], 32, 5, motif);
    }
    // Its type, states, desktop and layer.
    SetDesktopHints(window, policy);
}

void Wire::SetSizeHints(const WindowImage& image)
{
    uint32 flags = us_position | p_position | us_size | p_size;
    if (image.fixed_size)
        flags |= p_min_size | p_max_size;
    uint32 width = uint32(image.width);
    uint32 height = uint32(image.height);
    uint32 hints[18]
        = { flags, uint32(image.x), uint32(image.y), width, height, width, height, width, height };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, image.window, XCB_ATOM_WM_NORMAL_HINTS,
        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

void Wire::Map(WindowImage& image)
{
    image.seen_mapped = false;
    image.maps_again = 0;
    image.frame_changes = 0;
    xcb_map_window(connection, image.window);
    int32 position[2] = { Position(image.AskedX()), Position(image.AskedY()) };
    image.last_configure = xcb_configure_window(
        connection, image.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position)
                               .sequence;
    image.asked_again = 0;
}

void Wire::Unmap(const WindowImage& image)
{
    xcb_unmap_window(connection, image.window);
}

void Wire::Move(WindowImage& image, int32 x, int32 y)
{
    image.x = Position(x);
    image.y = Position(y);
    int32 position[2] = { Position(image.AskedX()), Position(image.AskedY()) };
    image.last_configure = xcb_configure_window(
        connection, image.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position)
                               .sequence;
    image.asked_again = 0;
}

void Wire::Resize(WindowImage& image, int32 width, int32 height)
{
    image.width = Extent(width);
    image.height = Extent(height);
    // The size hints first, so that a window manager holding the window to its old minimum
    // and maximum lets it take the new size.
    SetSizeHints(image);
    uint32 size[2] = { uint32(image.width), uint32(image.height) };
    image.last_configure = xcb_configure_window(
        connection, image.window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size)
                               .sequence;
    image.asked_again = 0;
}

void Wire::Present(WindowImage& image, const Surface& surface, PixelRect area)
{
    area = Intersection(area,
        { 0, 0, std::min({ surface.width, image.width, addressable }),
            std::min({ surface.height, image.height, addressable }) });
    if (area.IsEmpty() || !surface.pixels)
        return;
    counts.presents++;
    counts.pixels += uint64(area.Width()) * uint64(area.Height());
    size_t bytes = size_t(area.Width()) * size_t(area.Height()) * 4;
    if (has_shm && bytes >= shared_memory_from && PresentShared(image, surface, area))
        return;
    PutImage(image, surface, area);
}

void Wire::ConvertRow(const uint32* source, int32 count, uint8* destination) const
{
    if (native_format) {
        std::memcpy(destination, source, size_t(count) * 4);
        return;
    }
    for (int32 i = 0; i < count; i++) {
        uint32 pixel = source[i];
        uint8 red = uint8(pixel >> 16), green = uint8(pixel >> 8), blue = uint8(pixel);
        if (bits_per_pixel == 32) {
            uint8 bytes[4] = { 0, red, green, blue };
            std::memcpy(destination, bytes, 4);
            destination += 4;
        } else if (lsb_first) {
            *destination++ = blue;
            *destination++ = green;
            *destination++ = red;
        } else {
            *destination++ = red;
            *destination++ = green;
            *destination++ = blue;
        }
    }
}

uint32 Wire::RowBytes(int32 columns) const
{
    uint32 pad = scanline_pad / 8;
    return (uint32(columns) * (bits_per_pixel / 8u) + pad - 1) / pad * pad;
}

Wire::Chunk Wire::ChunkOf(PixelRect area) const
{
    // A request longer than the server's limit makes libxcb close the connection, so an area
    // goes out in bands of whole rows, and a row wider than the limit in pieces.
    uint32 room = max_request_bytes > put_image_header ? max_request_bytes - put_image_header : 0;
    uint32 pad = scanline_pad / 8;
    // The most columns whose row, padded, still fits the room.
    uint32 columns = std::min(uint32(area.Width()), room / pad * pad / (bits_per_pixel / 8u));
    if (columns == 0)
        return {};
    uint32 rows = std::min(uint32(area.Height()), room / RowBytes(int32(columns)));
    return { int32(columns), int32(rows) };
}

void Wire::PutImage(WindowImage& image, const Surface& surface, PixelRect area)
{
    Chunk chunk = ChunkOf(area);
    if (chunk.columns == 0) {
        // Set-up refuses such a server; should one get this far, it is as good as gone.
        Break("its request limit leaves no room for one pixel");
        return;
    }
    for (int32 top = area.top; top < area.bottom; top += chunk.rows) {
        int32 band = std::min(chunk.rows, area.bottom - top);
        for (int32 left = area.left; left < area.right; left += chunk.columns) {
            int32 width = std::min(chunk.columns, area.right - left);
            uint32 stride = RowBytes(width);
            const uint32* first = surface.pixels + size_t(top) * size_t(surface.stride) + left;
            const uint8* data;
            if (native_format && width == surface.stride) {
                data = reinterpret_cast<const uint8*>(first);
            } else {
                scratch.assign(size_t(stride) * size_t(band), 0);
                for (int32 row = 0; row < band; row++)
                    ConvertRow(first + size_t(row) * size_t(surface.stride), width,
                        scratch.data() + size_t(row) * stride);
                data = scratch.data();
            }
            // Present keeps the area within what 16 bits address, so these casts hold.
            image.last_put = xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, image.window,
                image.gc, uint16(width), uint16(band), int16(left), int16(top), 0, depth,
                stride * uint32(band), data)
                                 .sequence;
        }
    }
}

bool Wire::PresentShared(WindowImage& image, const Surface& surface, PixelRect area)
{
    if (!image.shm || image.shm->width != image.width || image.shm->height != image.height) {
        if (image.shm) {
            if (image.shm->fenced)
                xcb_discard_reply(connection, image.shm->fence.sequence);
            xcb_shm_detach(connection, image.shm->segment);
            image.shm.reset();
        }
        auto shm = std::make_unique<ShmImage>();
        shm->width = image.width;
        shm->height = image.height;
        shm->size = size_t(image.width) * size_t(image.height) * 4;
        int fd = memfd_create("nelk-window", MFD_CLOEXEC);
        if (fd < 0)
            return false;
        void* memory = MAP_FAILED;
        if (ftruncate(fd, off_t(shm->size)) == 0)
            memory = mmap(nullptr, shm->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return false;
        }
        shm->memory = static_cast<uint8*>(memory);
        shm->segment = xcb_generate_id(connection);
        // libxcb closes the descriptor once it is sent.
        xcb_void_cookie_t attached = xcb_shm_attach_fd_checked(connection, shm->segment, fd, 0);
        Reply<xcb_generic_error_t> error(xcb_request_check(connection, attached));
        if (error) {
            // Shared memory that the server cannot map (another host, another namespace):
            // put-image from now on.
            has_shm = false;
            return false;
        }
        image.shm = std::move(shm);
    }
    ShmImage& shm = *image.shm;
    if (shm.fenced) {
        Reply<xcb_get_input_focus_reply_t> done(
            xcb_get_input_focus_reply(connection, shm.fence, nullptr));
        shm.fenced = false;
    }
    for (int32 row = area.top; row < area.bottom; row++)
        std::memcpy(shm.memory + (size_t(row) * size_t(shm.width) + size_t(area.left)) * 4,
            surface.pixels + size_t(row) * size_t(surface.stride) + area.left,
            size_t(area.Width()) * 4);
    // The segment is the window's size (at most 65535 square) and the area lies within what
    // 16 bits address (Present), so these casts hold.
    image.last_put = xcb_shm_put_image(connection, image.window, image.gc, uint16(shm.width),
        uint16(shm.height), uint16(area.left), uint16(area.top), uint16(area.Width()),
        uint16(area.Height()), int16(area.left), int16(area.top), depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
        0, shm.segment, 0)
                         .sequence;
    // Any request's reply comes after the server has finished the put; the next present
    // waits for it (by then it is usually in) before it writes the segment again.
    shm.fence = xcb_get_input_focus(connection);
    shm.fenced = true;
    return true;
}

void Wire::Destroy(WindowImage& image)
{
    if (image.shm) {
        if (image.shm->fenced)
            xcb_discard_reply(connection, image.shm->fence.sequence);
        xcb_shm_detach(connection, image.shm->segment);
        image.shm.reset();
    }
    xcb_free_gc(connection, image.gc);
    xcb_destroy_window(connection, image.window);
}

void Wire::Flush()
{
    xcb_flush(connection);
}

xcb_get_input_focus_cookie_t Wire::AskAnswer()
{
    return xcb_get_input_focus(connection);
}

bool Wire::ReadAnswer(xcb_get_input_focus_cookie_t cookie)
{
    return Reply<xcb_get_input_focus_reply_t>(
               xcb_get_input_focus_reply(connection, cookie, nullptr))
        != nullptr;
}

} // namespace nelk::display::x11
