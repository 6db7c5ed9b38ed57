// x11_screenshot [--after MS] OUT.png: waits until a window is mapped on the display that
// DISPLAY names, then MS milliseconds more (0 unless given: for a program whose first frame is
// not yet what it shows), and until the screen has stopped changing, then writes the whole
// screen to OUT.png. For scripts that show the bar on a private X server.
#include <png.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <vector>

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

bool AnyWindowMapped(xcb_connection_t* connection, xcb_window_t root)
{
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return false;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); i++) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            return true;
    }
    return false;
}

std::vector<uint32_t> Screen(xcb_connection_t* connection, const xcb_screen_t* screen)
{
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
            screen->width_in_pixels, screen->height_in_pixels, ~0u),
        nullptr));
    size_t count = size_t(screen->width_in_pixels) * screen->height_in_pixels;
    if (!image || size_t(xcb_get_image_data_length(image.get())) != count * 4)
        return {};
    auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
    std::vector<uint32_t> pixels(data, data + count);
    for (uint32_t& pixel : pixels)
        pixel |= 0xff000000u;
    return pixels;
}

} // namespace

int main(int argc, char** argv)
{
    int after_ms = 0;
    if (argc == 4 && std::strcmp(argv[1], "--after") == 0) {
        char* end = nullptr;
        long value = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || value < 0 || value > 60000)
            argc = 0;
        after_ms = int(value);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11_screenshot [--after MS] OUT.png\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "x11_screenshot: no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10)
        + std::chrono::milliseconds(after_ms);
    // Waits for the server's next notice, at most ms milliseconds.
    auto wait_for_notice = [&](int ms) {
        xcb_flush(connection);
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection))
            std::free(event);
        pollfd fd = { xcb_get_file_descriptor(connection), POLLIN, 0 };
        if (poll(&fd, 1, ms) > 0)
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
                std::free(event);
    };
    while (
        !AnyWindowMapped(connection, screen->root) && std::chrono::steady_clock::now() < deadline)
        wait_for_notice(100);
    auto shown = std::chrono::steady_clock::now() + std::chrono::milliseconds(after_ms);
    while (std::chrono::steady_clock::now() < shown)
        wait_for_notice(50);
    // The same picture twice in a row, a frame's worth apart, counts as settled.
    std::vector<uint32_t> last = Screen(connection, screen), now;
    while (std::chrono::steady_clock::now() < deadline) {
        wait_for_notice(20);
        now = Screen(connection, screen);
        if (now == last)
            break;
        last = now;
    }
    xcb_disconnect(connection);
    if (last.empty())
        return 1;

    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = screen->width_in_pixels;
    image.height = screen->height_in_pixels;
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&image, argv[1], 0, last.data(), 0, nullptr)) {
        std::fprintf(stderr, "x11_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
