// x11_test_window: one window of one colour, for the window-manager tests, with the hints that
// the other clients of a desktop give their windows. It runs until it is killed, its window is
// closed (WM_DELETE_WINDOW) or the server goes.
//
//   x11_test_window --geometry WxH+X+Y [--color RRGGBB] [--type dock|normal|utility|...]
//       [--strut-bottom N] [--state above,sticky,...] [--no-decorations] [--fixed] [--override]
//
// --strut-bottom N reserves the screen's bottom N rows along the window's columns
// (_NET_WM_STRUT_PARTIAL and _NET_WM_STRUT), as a panel does; --type dock makes it a panel.
#include <xcb/xcb.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// xcb hands out replies allocated with malloc, which the caller must release with free, not
// delete.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

// Creates the atom if the server has none of that name (the 0 is only_if_exists). Each call waits
// for the server's reply; a failed one gives XCB_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// "above,sticky" gives two parts and an empty text none. A trailing comma adds nothing, but two
// commas in a row leave an empty part between them.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');)
        parts.push_back(part);
    return parts;
}

std::string Upper(std::string text)
{
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // hold. Underscores pass through unchanged.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Ends with 2 for bad arguments, 1 without a display, and 0 once the window is closed or the
// connection is lost.
int main(int argc, char** argv)
{
    int x = 0, y = 0, width = 100, height = 100, strut_bottom = 0;
    uint32_t color = 0x3060c0;
    std::string type, states;
    bool no_decorations = false, fixed = false, override_redirect = false;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        // Takes the next argument and moves i past it, so the loop doesn't read a value as an
        // option. After the last argument it gives an empty string, which --geometry rejects and
        // --color reads as 0.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (argument == "--geometry") {
            // "200x50+10+20" is width 200, height 50, x 10, y 20. All four must match.
            if (std::sscanf(value().c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) != 4)
                return 2;
        } else if (argument == "--color") {
            color = uint32_t(std::strtoul(value().c_str(), nullptr, 16));
        } else if (argument == "--type") {
            type = value();
        } else if (argument == "--strut-bottom") {
            // Text that is no number gives 0, which sets no strut at all.
            strut_bottom = std::atoi(value().c_str());
        } else if (argument == "--state") {
            states = value();
        } else if (argument == "--no-decorations") {
            no_decorations = true;
        } else if (argument == "--fixed") {
            fixed = true;
        } else if (argument == "--override") {
            override_redirect = true;
        } else {
            std::fprintf(stderr, "x11_test_window: unknown argument %s\n", argument.c_str());
            return 2;
        }
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t window = xcb_generate_id(connection);
    // The values must stand in the order of their mask bits, lowest first: back pixel,
    // override-redirect, event mask.
    uint32_t values[] = { color, override_redirect ? 1u : 0u,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY };
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(x),
        int16_t(y), uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
        values);
    auto set = [&](const char* property, xcb_atom_t kind, uint8_t format, uint32_t count,
                   const void* data) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, property),
            kind, format, count, data);
    };
    // WM_CLASS holds two strings, instance and class, each ended by a null byte. sizeof counts
    // both nulls, 2 x 16 = 32 bytes, where strlen would stop at the first.
    const char wm_class[] = "x11_test_window\0x11_test_window";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
        XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
    // With this protocol announced, a window manager asks for the close by a message instead of
    // cutting the connection; the event loop compares against the same atom.
    xcb_atom_t protocols[] = { Atom(connection, "WM_DELETE_WINDOW") };
    set("WM_PROTOCOLS", XCB_ATOM_ATOM, 32, 1, protocols);
    uint32_t pid = uint32_t(getpid());
    set("_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (!type.empty()) {
        xcb_atom_t kind = Atom(connection, "_NET_WM_WINDOW_TYPE_" + Upper(type));
        set("_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, 1, &kind);
    }
    // A client may write its state directly only before the window is mapped; afterwards the
    // window manager owns the property.
    if (!states.empty()) {
        std::vector<xcb_atom_t> atoms;
        for (const std::string& state : Split(states))
            atoms.push_back(Atom(connection, "_NET_WM_STATE_" + Upper(state)));
        set("_NET_WM_STATE", XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    }
    if (no_decorations) {
        // The first value, 2, marks the decorations field as set; that field, the third, is 0 for
        // none.
        uint32_t motif[5] = { 2, 0, 0, 0, 0 };
        set("_MOTIF_WM_HINTS", Atom(connection, "_MOTIF_WM_HINTS"), 32, 5, motif);
    }
    // Position and size asked by the program; with --fixed, minimum = maximum.
    uint32_t hints[18] = { fixed ? 63u : 15u, uint32_t(x), uint32_t(y), uint32_t(width),
        uint32_t(height), uint32_t(width), uint32_t(height), uint32_t(width), uint32_t(height) };
    // The flags say which fields count: 63 is 15 plus 16 and 32, the minimum and maximum size.
    // Without --fixed those sizes are in the array but not flagged.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    // The band's end is inclusive: x 0 and width 100 reserve columns 0 to 99. The older property
    // takes the first four values of the same array.
    if (strut_bottom > 0) {
        // left, right, top, bottom, then the start and end of each edge's band.
        uint32_t partial[12] = { 0, 0, 0, uint32_t(strut_bottom), 0, 0, 0, 0, 0, 0, uint32_t(x),
            uint32_t(x + width - 1) };
        set("_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL, 32, 12, partial);
        set("_NET_WM_STRUT", XCB_ATOM_CARDINAL, 32, 4, partial);
    }
    // Mapped only now, because a window manager reads the hints when the window asks to be mapped.
    xcb_map_window(connection, window);
    int32_t position[2] = { x, y };
    // Asks for the place once more after mapping, as a window manager may have put the window
    // elsewhere.
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    // Requests wait in xcb's buffer, and the loop below would sleep with the map request possibly
    // still unsent.
    xcb_flush(connection);

    // A null event means the connection broke, so the loop also ends when the server goes.
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        // The top bit marks an event sent by another client, as a close request is; masking it off
        // turns 161 back into 33, XCB_CLIENT_MESSAGE.
        uint8_t kind = event->response_type & 0x7f;
        bool closed = kind == XCB_CLIENT_MESSAGE
            && reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0] == protocols[0];
        // The event is freed only after closed has been worked out from its data.
        std::free(event);
        if (closed)
            break;
    }
    xcb_disconnect(connection);
    return 0;
}
