/* The floor: the least an X client does to show a window. Connects, maps one 200 x 20 window
 * at the top-left corner and waits for events until the connection ends. */
#include <stdlib.h>
#include <xcb/xcb.h>

int main(void)
{
    xcb_connection_t* connection = xcb_connect(NULL, NULL);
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

    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(connection)))
        free(event);
    xcb_disconnect(connection);
    return 0;
}
