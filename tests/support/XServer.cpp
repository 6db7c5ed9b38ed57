/*
 * Runs an X server for a test and talks to it as a second client beside the program under test.
 * The XServer constructor starts the server and returns once it has reported its display number;
 * an XClient connected to that name then looks at windows, properties and pixels and sends input.
 * Events that arrive during these round trips are collected by ReadEvents as notices for the
 * counts. The window waits share one pattern: look, stop at the wanted state or the deadline, else
 * sleep in ReadEvents and look again.
 */
#include "tests/support/XServer.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace x11test {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

using Clock = std::chrono::steady_clock;

// Never below 0, since poll takes a negative timeout as no limit; a remainder under one
// millisecond gives 0 and counts as expired.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

XServer::XServer(Kind kind, int width, int height, std::vector<std::string> extra)
{
    int fds[2];
    if (pipe(fds) != 0) {
        error = "no pipe for the server's display number";
        return;
    }
    // Well above 3, so that the child's dup2 to 3 always clears close-on-exec.
    int read_fd = fcntl(fds[0], F_DUPFD_CLOEXEC, 20);
    int write_fd = fcntl(fds[1], F_DUPFD_CLOEXEC, 20);
    close(fds[0]);
    close(fds[1]);

    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> arguments;
    if (kind == Kind::Xvfb)
        arguments = { "Xvfb", "-displayfd", "3", "-screen", "0", size + "x24", "-nolisten", "tcp",
            "-noreset" };
    else
        // No VNC port at all: the tests need the X side only.
        arguments = { "Xvnc", "-displayfd", "3", "-geometry", size, "-depth", "24",
            "-SecurityTypes", "None", "-localhost", "-rfbport", "-1", "-nolisten", "tcp" };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    pid = Spawn(arguments, {}, write_fd);
    // With this copy still open, the read below would not see the pipe end when the server exits
    // early, and the wait would last its full bound.
    close(write_fd);

    std::string number;
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    // The number may come in pieces, so the newline marks its end: "1" and then "2" with a newline
    // make display :12, not :1.
    while (number.empty() || number.back() != '\n') {
        pollfd fd = { read_fd, POLLIN, 0 };
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0)
            break;
        char buffer[16];
        ssize_t got = read(read_fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, size_t(got));
    }
    close(read_fd);
    if (number.empty() || number.back() != '\n') {
        error = arguments[0] + " never said which display it serves";
        Kill();
        return;
    }
    number.pop_back();
    name = ":" + number;
}

XServer::~XServer()
{
    if (held_name >= 0)
        close(held_name);
    if (pid <= 0)
        return;
    // SIGTERM comes first, so that the server can remove its lock and socket files.
    kill(pid, SIGTERM);
    if (WaitForExit(pid, wait_ms) == -1)
        Kill();
}

void XServer::Kill()
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    WaitForExit(pid, wait_ms);
    // Marks the server as gone: the destructor and a second Kill then signal nothing, where the
    // old pid could by now be another process.
    pid = -1;
}

namespace {

// The abstract socket a server of this display number listens on beside its socket file: an
// X server takes the first number whose abstract name it can bind, whatever its lock file
// says, and a client tries that name first.
int HoldAbstractName(int number)
{
    int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0)
        return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    int length = std::snprintf(
        address.sun_path + 1, sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d", number);
    // Each byte within the size belongs to an abstract name, so the closing 0 of the text is left
    // out: for number 99 it is 2 for the family, 1 for the leading 0 that makes the name abstract
    // and 18 for the text, 21 in all.
    socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
    if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        close(socket_fd);
        return -1;
    }
    return socket_fd;
}

} // namespace

bool XServer::KillKeepingItsNumber()
{
    if (pid <= 0 || name.empty())
        return false;
    int number = std::atoi(name.c_str() + 1);
    // The server must be gone first, for it holds the very name that is bound next.
    Kill();
    // Bound and never listened on, the name refuses every connection, as a dead server's
    // does, and no server can take the number while this object holds it. Should another
    // server have taken the number in the moment between the kill and the bind, a number no
    // server uses stands for the dead one.
    held_name = HoldAbstractName(number);
    for (int spare = 1000; held_name < 0 && spare < 2000; spare++) {
        char socket_file[32];
        std::snprintf(socket_file, sizeof socket_file, "/tmp/.X11-unix/X%d", spare);
        // A socket file may belong to a live server that a client would reach after the abstract
        // name refused it.
        if (access(socket_file, F_OK) == 0)
            continue;
        held_name = HoldAbstractName(spare);
        char display[16];
        std::snprintf(display, sizeof display, ":%d", spare);
        if (held_name >= 0)
            name = display;
    }
    return held_name >= 0;
}

XClient::XClient(const std::string& display)
{
    connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so failure shows here, and the destructor
    // still has to disconnect it.
    if (xcb_connection_has_error(connection))
        return;
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Asks for map, unmap and configure notices of the root's direct children; windows deeper in
    // the tree send none here.
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    Sync();
}

XClient::~XClient()
{
    if (connection)
        xcb_disconnect(connection);
}

// The server handles a client's requests in order, so once this small reply is back, the requests
// sent before it have been carried out. Events sent ahead of the reply are then in xcb's queue.
// The reply itself is dropped.
void XClient::Sync()
{
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Takes the events already at hand, or else waits once for the socket. It may return without an
// event, so the waits look again in a loop. With a timeout of 0 it takes what xcb has queued and
// does not read the socket.
void XClient::ReadEvents(int timeout_ms)
{
    xcb_flush(connection);
    auto take = [&](xcb_generic_event_t* event) {
        // The top bit marks an event sent by a client with SendEvent; it is cleared so that the
        // type compares equal.
        uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY)
            notices.push_back({ type, reinterpret_cast<xcb_map_notify_event_t*>(event)->window });
        else if (type == XCB_UNMAP_NOTIFY)
            notices.push_back({ type, reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window });
        else if (type == XCB_CONFIGURE_NOTIFY)
            notices.push_back(
                { type, reinterpret_cast<xcb_configure_notify_event_t*>(event)->window });
        std::free(event);
    };
    bool any = false;
    // Waiting for a reply moves events from the socket into this queue. They must be taken first:
    // the poll below watches the socket alone and would sleep although they are here.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) {
        take(event);
        any = true;
    }
    if (any || timeout_ms <= 0)
        return;
    pollfd fd = { xcb_get_file_descriptor(connection), POLLIN, 0 };
    if (poll(&fd, 1, timeout_ms) <= 0)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
        take(event);
}

// Looks at the root's direct children, so it suits a display without a window manager that puts
// windows into frames.
xcb_window_t XClient::WaitForMappedWindow(pid_t pid, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
        if (!tree)
            return XCB_NONE;
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); i++) {
            std::vector<uint32_t> owner = Property32(children[i], "_NET_WM_PID");
            if (!owner.empty() && owner[0] == uint32_t(pid) && IsViewable(children[i]))
                return children[i];
        }
        int left = RemainingMs(deadline);
        if (left == 0)
            return XCB_NONE;
        ReadEvents(left);
    }
}

xcb_window_t XClient::WaitForClientWindow(pid_t pid, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Window managers put a client one or two levels below the root.
        std::vector<xcb_window_t> level { root };
        // Goes through the tree level by level: the root's children, their children and theirs, so
        // an outer window wins over one inside it.
        for (int depth = 0; depth < 3 && !level.empty(); depth++) {
            std::vector<xcb_window_t> next;
            for (xcb_window_t parent : level) {
                Reply<xcb_query_tree_reply_t> tree(
                    xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr));
                if (!tree)
                    continue;
                xcb_window_t* children = xcb_query_tree_children(tree.get());
                next.insert(
                    next.end(), children, children + xcb_query_tree_children_length(tree.get()));
            }
            for (xcb_window_t window : next) {
                std::vector<uint32_t> owner = Property32(window, "_NET_WM_PID");
                if (!owner.empty() && owner[0] == uint32_t(pid) && IsViewable(window))
                    return window;
            }
            level = std::move(next);
        }
        int left = RemainingMs(deadline);
        if (left == 0)
            return XCB_NONE;
        // A window mapped inside a frame sends this client no notice, so the tree is searched
        // again after 50 ms at the latest.
        ReadEvents(std::min(left, 50));
    }
}

// GeometryOf gives a position within the parent, so the window's own corner is translated to the
// root: at 2,20 in a borderless frame at 100,50 it lies at 102,70. Width and height stay.
Geometry XClient::RootGeometryOf(xcb_window_t window)
{
    Geometry geometry = GeometryOf(window);
    Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
    if (!at)
        return {};
    geometry.x = at->dst_x;
    geometry.y = at->dst_y;
    return geometry;
}

Geometry XClient::WaitForRootGeometry(xcb_window_t window, Geometry wanted, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        Geometry seen = RootGeometryOf(window);
        // Measured after the look, so there is a look even at a timeout of 0. The last geometry
        // comes back whether wanted or not: the caller has to compare it.
        int left = RemainingMs(deadline);
        if (seen == wanted || left == 0)
            return seen;
        // Another client's window moves without a notice to this one: look again soon.
        ReadEvents(std::min(left, 20));
    }
}

Geometry XClient::GeometryOf(xcb_window_t window)
{
    Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!reply)
        return {};
    return { reply->x, reply->y, reply->width, reply->height };
}

Geometry XClient::WaitForGeometry(xcb_window_t window, Geometry wanted, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        Geometry seen = GeometryOf(window);
        int left = RemainingMs(deadline);
        if (seen == wanted || left == 0)
            return seen;
        // Suits children of the root, whose changes wake this wait; for a deeper window nothing
        // may wake it before the deadline.
        ReadEvents(left);
    }
}

bool XClient::IsViewable(xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    // Viewable means that the window and all its ancestors are mapped. A window that no longer
    // exists has no reply and counts as not viewable.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XClient::IsOverrideRedirect(xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    return reply && reply->override_redirect;
}

xcb_window_t XClient::OverrideRedirectWindow(pid_t pid)
{
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return XCB_NONE;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); i++) {
        std::vector<uint32_t> owner = Property32(children[i], "_NET_WM_PID");
        if (!owner.empty() && owner[0] == uint32_t(pid) && IsViewable(children[i])
            && IsOverrideRedirect(children[i]))
            return children[i];
    }
    return XCB_NONE;
}

bool XClient::WaitForViewable(xcb_window_t window, bool viewable, int timeout_ms)
{
    // Another client's requests may still wait in its socket when this client's reply comes:
    // a window's state is waited for, never read once.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        bool seen = IsViewable(window);
        int left = RemainingMs(deadline);
        if (seen == viewable || left == 0)
            return seen == viewable;
        ReadEvents(left);
    }
}

// Notices are kept from the connection's start and not cleared, so a step is judged by the count
// before and after it.
int XClient::CountNotices(uint8_t type, xcb_window_t window)
{
    ReadEvents(0);
    int count = 0;
    for (const Notice& notice : notices)
        count += notice.type == type && notice.window == window;
    return count;
}

int XClient::CountConfigures(xcb_window_t window)
{
    // The round trip brings in the notices the server sent before its reply; without it the count
    // covers just what earlier calls had read.
    Sync();
    return CountNotices(XCB_CONFIGURE_NOTIFY, window);
}

int XClient::CountMaps(xcb_window_t window)
{
    return CountNotices(XCB_MAP_NOTIFY, window);
}

int XClient::CountUnmaps(xcb_window_t window)
{
    return CountNotices(XCB_UNMAP_NOTIFY, window);
}

xcb_atom_t XClient::Atom(const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

std::vector<uint32_t> XClient::Property32(xcb_window_t window, const char* name)
{
    // The 64 counts 32-bit units, so at most 64 values are read. The length used below is in
    // bytes: 12 give 3 values.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr));
    if (!reply || reply->format != 32)
        return {};
    auto* values = static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

std::string XClient::PropertyText(xcb_window_t window, const char* name)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr));
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<char*>(xcb_get_property_value(reply.get())),
        size_t(xcb_get_property_value_length(reply.get())));
}

std::vector<std::string> XClient::AtomNames(const std::vector<uint32_t>& atoms)
{
    std::vector<std::string> names;
    for (uint32_t atom : atoms) {
        Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
        names.push_back(reply ? std::string(xcb_get_atom_name_name(reply.get()),
                            size_t(xcb_get_atom_name_name_length(reply.get())))
                              : "");
    }
    return names;
}

std::vector<uint32_t> XClient::Pixels(xcb_drawable_t drawable, int x, int y, int width, int height)
{
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x), int16_t(y),
            uint16_t(width), uint16_t(height), ~0u),
        nullptr));
    // The cast below needs four bytes a pixel: 10 x 2 pixels must come as 80 bytes. Another
    // layout, or an area the server refuses, gives an empty list.
    if (!reply || xcb_get_image_data_length(reply.get()) != width * height * 4)
        return {};
    auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
    std::vector<uint32_t> pixels(data, data + size_t(width) * size_t(height));
    // The top byte has no meaning at depth 24, so it is set to ff: 0x00ffcc00 becomes 0xffffcc00
    // and compares equal to an opaque colour.
    for (uint32_t& pixel : pixels)
        pixel = 0xff000000u | (pixel & 0xffffffu);
    return pixels;
}

bool XClient::WaitForPixels(
    xcb_drawable_t drawable, Geometry area, const std::vector<uint32_t>& expected, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Drawing sends no notice, so the pixels are fetched again and again, each time in a round
    // trip. ReadEvents keeps the queue from growing meanwhile.
    do {
        if (Pixels(drawable, area.x, area.y, area.width, area.height) == expected)
            return true;
        ReadEvents(0);
    } while (RemainingMs(deadline) > 0);
    return false;
}

void XClient::MovePointer(int x, int y)
{
    // The detail 0 makes the position absolute on the root, not a step from where the pointer is.
    xcb_test_fake_input(
        connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(x), int16_t(y), 0);
    Sync();
}

// Presses wherever the pointer is, so MovePointer comes first; the button stays down until
// ReleaseButton.
void XClient::PressButton(int button)
{
    xcb_test_fake_input(
        connection, XCB_BUTTON_PRESS, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
}

void XClient::ReleaseButton(int button)
{
    xcb_test_fake_input(
        connection, XCB_BUTTON_RELEASE, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
}

void XClient::SendDeleteWindow(xcb_window_t window)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the message goes to the client that created the window, which
    // decides itself whether to close it.
    xcb_send_event(
        connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    Sync();
}

} // namespace x11test
