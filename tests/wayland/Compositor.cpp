/*
 * Starts a headless sway in a temporary folder, drives it through swaymsg and grim, and turns
 * image files into pixels that tests can compare. The Sway constructor writes the configuration,
 * spawns the process, waits for its two sockets and proves with a round trip that it answers.
 * Later calls rely on what that leaves behind: messages need the IPC socket, screenshots the
 * Wayland socket and the folder. Failures while starting are kept as text in error instead of
 * being thrown, so a test has to check the object before using it. VirtualPointer is a separate
 * connection to the same compositor and shares the bounded round trip.
 */
#include "Compositor.h"

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include <wayland-client.h>

#include <png.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wltest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Clamped at zero because poll takes a negative timeout as "wait for ever": a deadline passed 20
// ms ago gives 0, not -20. Recomputing it before each poll keeps a whole loop within one bound,
// however many events arrive.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// A round trip that gives up after the bound; false then, or when the connection broke.
bool RoundTrip(wl_display* display, int timeout_ms)
{
    bool done = false;
    static const wl_callback_listener listener
        = { [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; } };
    // The compositor answers a sync only after handling the requests sent before it, so done also
    // means that those requests were processed and their events delivered.
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &done);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done) {
        // Events already queued in the client never make the descriptor readable, so they are
        // dispatched before polling. The flush sends the sync request itself; without it the poll
        // would wait for an answer to something never sent.
        if (wl_display_dispatch_pending(display) < 0 || wl_display_flush(display) < 0)
            break;
        if (done)
            break;
        pollfd fd = { wl_display_get_fd(display), POLLIN, 0 };
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0)
            break;
        if (wl_display_dispatch(display) < 0)
            break;
    }
    // The listener writes to done on this stack frame, so the callback must be gone before
    // returning, also after a timeout: a late answer would otherwise write to a dead variable.
    wl_callback_destroy(callback);
    return done;
}

} // namespace

Picture ReadPpm(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, most = 0;
    in >> magic >> width >> height >> most;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more with >>
    // could swallow pixel bytes that happen to look like spaces.
    in.get();
    Picture picture;
    // A failed header read leaves a zero or an empty magic, so it ends here too. The size is set
    // only after all the bytes are read, so every failure returns a 0 by 0 picture.
    if (magic != "P6" || most != 255 || width <= 0 || height <= 0)
        return picture;
    std::vector<unsigned char> bytes(size_t(width) * size_t(height) * 3);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * size_t(height));
    // Three bytes become one word with full alpha: 0x12, 0x34, 0x56 gives 0xff123456.
    for (size_t i = 0; i < picture.pixels.size(); i++)
        picture.pixels[i] = 0xff000000u | uint32_t(bytes[i * 3]) << 16
            | uint32_t(bytes[i * 3 + 1]) << 8 | uint32_t(bytes[i * 3 + 2]);
    return picture;
}

Picture ReadPng(const fs::path& file)
{
    Picture picture;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return picture;
    image.format = PNG_FORMAT_BGRA; // 0xAARRGGBB in a little-endian word
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return picture;
    }
    // Alpha is forced to opaque, as in ReadPpm, so that a PNG and a screenshot with the same
    // colours compare equal.
    for (uint32_t& pixel : pixels)
        pixel |= 0xff000000u;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.pixels = std::move(pixels);
    return picture;
}

Sway::Sway(int width, int height, const std::string& extra)
{
    std::string pattern = (fs::temp_directory_path() / "lintra-sway-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        error = "no runtime folder for sway";
        return;
    }
    runtime = pattern;
    chmod(runtime.c_str(), 0700);
    fs::path config = runtime / "config";
    std::ofstream(config) << "xwayland disable\n"
                          << "output HEADLESS-1 mode " << width << "x" << height
                          << " position 0 0\n"
                          << "default_border none\n"
                          << "focus_follows_mouse no\n"
                          << extra;
    std::vector<std::string> command = { "sway", "-c", config.string() };
    // sway refuses to run as root: as root, the tests give it to nobody.
    if (geteuid() == 0) {
        passwd* user = getpwnam("nobody");
        group* team = getgrnam("nogroup");
        if (!user || !team) {
            error = "no user nobody or group nogroup to run sway as";
            return;
        }
        // The folder is closed to other users, so both it and the configuration must change owner
        // before sway starts, or it could neither read its configuration nor create its sockets.
        if (chown(runtime.c_str(), user->pw_uid, team->gr_gid) != 0
            || chown(config.c_str(), user->pw_uid, team->gr_gid) != 0) {
            error = "the runtime folder cannot be given to nobody";
            return;
        }
        command.insert(command.begin(),
            { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--" });
    }
    // Its sockets appear in the runtime folder: watched from before it starts.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, runtime.c_str(), IN_CREATE | IN_MOVED_TO);
    // The headless backend and the pixman renderer let sway run with no screen, input device or
    // GPU.
    pid = Spawn(command,
        { { "XDG_RUNTIME_DIR", runtime.string() }, { "WLR_BACKENDS", "headless" },
            { "WLR_LIBINPUT_NO_DEVICES", "1" }, { "WLR_RENDERER", "pixman" }, { "DISPLAY", "" },
            { "WAYLAND_DISPLAY", "" }, { "SWAYSOCK", "" } });
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    auto look = [&] {
        for (const auto& entry : fs::directory_iterator(runtime)) {
            std::string name = entry.path().filename().string();
            // A lock file such as wayland-1.lock sits beside the socket wayland-1; refusing names
            // with a dot keeps it from being taken for the socket.
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos)
                socket = entry.path().string();
            else if (name.rfind("sway-ipc.", 0) == 0)
                ipc_socket = entry.path().string();
        }
        return !socket.empty() && !ipc_socket.empty();
    };
    // The folder is scanned before each wait, so sockets made before the first poll are found.
    // Events serve only as a wake-up: they are drained unread, since the next scan sees the real
    // state, and the non-blocking watch ends that drain once it is empty.
    while (!look()) {
        pollfd fd = { watch, POLLIN, 0 };
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0 || WaitForExit(pid, 0) != -1)
            break;
        char events[4096];
        while (read(watch, events, sizeof events) > 0) { }
    }
    close(watch);
    if (socket.empty() || ipc_socket.empty()) {
        error = "sway never made its sockets";
        socket.clear();
        return;
    }
    // The socket is there before sway answers on it.
    wl_display* display = wl_display_connect(socket.c_str());
    // Uses what is left of the same deadline, so starting and answering together stay within one
    // wait_ms.
    bool answers = display && RoundTrip(display, RemainingMs(deadline));
    if (display)
        wl_display_disconnect(display);
    if (!answers) {
        error = "sway made its socket but never answered on it";
        // Clearing the socket makes IsRunning false, while pid stays set so that the destructor
        // still stops the process.
        socket.clear();
    }
}

Sway::~Sway()
{
    // The process is stopped before its folder is removed, so that it cannot add files during the
    // removal. A constructor that gave up early leaves pid at -1, and only the folder is cleaned.
    if (pid > 0)
        Stop(pid);
    std::error_code ignored;
    if (!runtime.empty())
        fs::remove_all(runtime, ignored);
}

void Sway::Kill()
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    WaitForExit(pid);
    // Once reaped, the number may be given to another process; resetting it keeps the destructor
    // from stopping a stranger.
    pid = -1;
}

bool Sway::Message(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = { "swaymsg" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Run(command, { { "SWAYSOCK", ipc_socket } }) == 0;
}

// Coordinates are not checked against the picture, so the area must lie inside it. In a picture
// 640 wide, Area(10, 2, ...) starts at index 2 * 640 + 10 = 1290, which becomes pixel (0, 0) of
// the result.
Picture Picture::Area(int x, int y, int area_width, int area_height) const
{
    Picture area { area_width, area_height, {} };
    for (int row = y; row < y + area_height; row++)
        for (int column = x; column < x + area_width; column++)
            area.pixels.push_back(At(column, row));
    return area;
}

Picture Sway::Screenshot()
{
    // A width or height of zero means no area is passed to grim, so the position is unused and the
    // whole output is taken.
    return Screenshot(-1, -1, 0, 0);
}

Picture Sway::Screenshot(int x, int y, int width, int height)
{
    fs::path file = runtime / ("shot-" + std::to_string(shots++) + ".ppm");
    std::vector<std::string> command = { "grim", "-t", "ppm" };
    // For x 10, y 20, width 30 and height 40 the argument reads "10,20 30x40", a single argument
    // with a space in it.
    if (width > 0 && height > 0)
        command.insert(command.end(),
            { "-g",
                std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x"
                    + std::to_string(height) });
    command.push_back(file.string());
    Picture picture;
    if (Run(command, { { "WAYLAND_DISPLAY", socket } }) == 0)
        picture = ReadPpm(file);
    std::error_code ignored;
    fs::remove(file, ignored);
    return picture;
}

VirtualPointer::VirtualPointer(const std::string& socket)
{
    display = wl_display_connect(socket.c_str());
    if (!display)
        return;
    // The registry keeps this address for as long as it lives, so it points to the member and not
    // to a local: announcements may still arrive in later round trips.
    Found& found = this->found;
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
            auto* found = static_cast<Found*>(data);
            if (std::strcmp(interface, wl_seat_interface.name) == 0 && !found->seat)
                found->seat = static_cast<wl_seat*>(
                    wl_registry_bind(registry, name, &wl_seat_interface, 1));
            else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
                found->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
                    registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &found);
    // Globals are announced as events, so found is filled only once this round trip is over. Only
    // the manager is required; the seat may still be null in the request below.
    if (!RoundTrip(display, wait_ms) || !found.manager)
        return;
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(found.manager, found.seat);
    // Creating the pointer returns a proxy at once, before the compositor has seen the request.
    // This second round trip confirms that it was handled, and only then does IsReady stay true.
    if (!RoundTrip(display, wait_ms)) {
        zwlr_virtual_pointer_v1_destroy(pointer);
        pointer = nullptr;
    }
}

VirtualPointer::~VirtualPointer()
{
    if (!display)
        return;
    if (pointer)
        zwlr_virtual_pointer_v1_destroy(pointer);
    if (found.manager)
        zwlr_virtual_pointer_manager_v1_destroy(found.manager);
    if (found.seat)
        wl_seat_destroy(found.seat);
    if (registry)
        wl_registry_destroy(registry);
    // Disconnecting frees the display that the proxies belong to, so it comes after they are all
    // destroyed.
    wl_display_disconnect(display);
}

} // namespace wltest
