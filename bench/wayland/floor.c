/* The floor: the least a layer-shell client does to show a surface at the bottom-right corner
 * of a wlroots compositor. It binds the compositor, shm and the layer shell, makes one
 * top-layer surface of WIDTH x HEIGHT with the margins given, fills one shm buffer with grey,
 * attaches it once the first configure is acked, commits, asks for one frame callback and
 * then dispatches until the connection ends or the surface is closed. SIGINT, SIGTERM and
 * SIGHUP end it with status 0, as they end the bar, and at once: the compositor lets go of a
 * client's surface and buffer when its connection closes, so nothing needs to be sent first.
 *
 *   floor [WIDTH HEIGHT [RIGHT_MARGIN BOTTOM_MARGIN]]    (default 84 34 0 0)
 *
 * With NELK_WAYLAND_TRACE=FILE it appends the lines "committed NS" (the first commit with a
 * buffer has been flushed) and "frame NS" (the first frame callback is done), CLOCK_MONOTONIC
 * nanoseconds, as the kit's Wayland backend does under the same variable. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

static struct wl_display* display;
static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct zwlr_layer_shell_v1* layer_shell;
static struct wl_buffer* buffer;
static struct wl_surface* surface;
static int width = 84, height = 34, right_margin = 0, bottom_margin = 0;
static int committed;
static int ending;

static void Trace(const char* what)
{
    const char* path = getenv("NELK_WAYLAND_TRACE");
    if (!path)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE* file = fopen(path, "a");
    if (!file)
        return;
    fprintf(file, "%s %lld\n", what, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    fclose(file);
}

static void Global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
    uint32_t version)
{
    (void)data;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0)
        layer_shell = wl_registry_bind(
            registry, name, &zwlr_layer_shell_v1_interface, version < 4 ? version : 4);
}

static void GlobalRemove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = { Global, GlobalRemove };

static void FrameDone(void* data, struct wl_callback* callback, uint32_t time)
{
    (void)data, (void)time;
    Trace("frame");
    wl_callback_destroy(callback);
}

static const struct wl_callback_listener frame_listener = { FrameDone };

static void Configure(void* data, struct zwlr_layer_surface_v1* layer_surface, uint32_t serial,
    uint32_t configured_width, uint32_t configured_height)
{
    (void)data, (void)configured_width, (void)configured_height;
    zwlr_layer_surface_v1_ack_configure(layer_surface, serial);
    if (!committed) {
        wl_surface_attach(surface, buffer, 0, 0);
        wl_surface_damage_buffer(surface, 0, 0, width, height);
        wl_callback_add_listener(wl_surface_frame(surface), &frame_listener, NULL);
    }
    wl_surface_commit(surface);
    if (!committed) {
        committed = 1;
        wl_display_flush(display);
        Trace("committed");
    }
}

static void Closed(void* data, struct zwlr_layer_surface_v1* layer_surface)
{
    (void)data, (void)layer_surface;
    ending = 1;
}

static const struct zwlr_layer_surface_v1_listener layer_listener = { Configure, Closed };

static void End(int signal)
{
    (void)signal;
    _exit(0);
}

int main(int argc, char** argv)
{
    struct sigaction ending_action = { 0 };
    ending_action.sa_handler = End;
    sigaction(SIGINT, &ending_action, NULL);
    sigaction(SIGTERM, &ending_action, NULL);
    sigaction(SIGHUP, &ending_action, NULL);

    if (argc >= 3)
        width = atoi(argv[1]), height = atoi(argv[2]);
    if (argc >= 5)
        right_margin = atoi(argv[3]), bottom_margin = atoi(argv[4]);

    display = wl_display_connect(NULL);
    if (!display)
        return 1;
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!compositor || !shm || !layer_shell)
        return 1;

    int stride = width * 4, size = stride * height;
    int fd = memfd_create("floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0)
        return 1;
    uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED)
        return 1;
    for (int i = 0; i < width * height; i++)
        pixels[i] = 0xff989898u;
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);

    surface = wl_compositor_create_surface(compositor);
    struct zwlr_layer_surface_v1* layer_surface = zwlr_layer_shell_v1_get_layer_surface(
        layer_shell, surface, NULL, ZWLR_LAYER_SHELL_V1_LAYER_TOP, "floor");
    zwlr_layer_surface_v1_add_listener(layer_surface, &layer_listener, NULL);
    zwlr_layer_surface_v1_set_size(layer_surface, width, height);
    zwlr_layer_surface_v1_set_anchor(
        layer_surface, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_margin(layer_surface, 0, right_margin, bottom_margin, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(layer_surface, -1);
    wl_surface_commit(surface);

    while (!ending && wl_display_dispatch(display) != -1)
        ;
    zwlr_layer_surface_v1_destroy(layer_surface);
    wl_surface_destroy(surface);
    wl_buffer_destroy(buffer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
