// The C++ floor: the C floor (floor.c) built with g++, with one more thread that waits and
// never wakes, as a program on the C++ runtime with a thread of its own at rest has it.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <xcb/xcb.h>

int main()
{
    // Never destroyed: a condition variable with a waiter cannot be.
    auto* mutex = new std::mutex;
    auto* never = new std::condition_variable;
    std::thread idle([=] {
        std::unique_lock lock(*mutex);
        never->wait(lock, [] { return false; });
    });
    idle.detach();

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;

    xcb_window_t window = xcb_generate_id(connection);
    uint32_t values[2] = { screen->black_pixel, XCB_EVENT_MASK_EXPOSURE };
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 20, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
        values);
    xcb_map_window(connection, window);
    xcb_flush(connection);

    while (xcb_generic_event_t* event = xcb_wait_for_event(connection))
        std::free(event);
    xcb_disconnect(connection);
    std::quick_exit(0);
}
