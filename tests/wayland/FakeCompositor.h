// A compositor in the test process, for what sway does not do: send a layer surface's closed
// event, watch the buffer it shows, break the protocol, stop reading, cut a client, or lack the
// layer shell.
//
// It is libwayland-server with just enough behind it: wl_compositor (surfaces, regions),
// wl_shm, a 640 x 480 wl_output at (0, 0) (output 0; tests add and remove more) and, unless
// told otherwise, zwlr_layer_shell_v1, whose surfaces get a configure at their first commit. It
// listens on a socket of its own and runs on its own thread; what a test asks of it runs there too.
// What clients did is recorded, and the test waits for it with a bound.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wltest {

struct FakeOptions {
    bool layer_shell = true;
};

// What the seat's pointer says, event by event (wl_pointer's events, as they go on the wire).
struct FakePointerEvent {
    enum Kind { Axis, AxisDiscrete, AxisValue120, Frame, Button } kind = Frame;
    uint32_t axis_or_button = 0; // WL_POINTER_AXIS_*, or a Linux button code
    double value = 0; // the axis' value, its steps, or 1 for a press and 0 for a release
};

struct FakeDamage {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FakeDamage&) const = default;
};

struct FakeSeen {
    int layer_surfaces = 0; // made
    int layer_surfaces_destroyed = 0;
    int commits_with_buffer = 0;
    uint32_t last_pixel = 0; // the top-left pixel of the last committed buffer, 0xffRRGGBB
    int last_width = 0; // the last committed buffer's size
    int last_height = 0;
    std::vector<FakeDamage> last_damage; // in buffer pixels, as damage_buffer said it
    // Commits after which the buffer shown until then no longer held what it held when it was
    // committed: the client wrote into the buffer the compositor showed.
    int shown_overwritten = 0;
    int last_layer_output = -1; // the output the last layer surface was made for; -1: none named
};

class FakeCompositor {
public:
    explicit FakeCompositor(FakeOptions options = {});
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    bool IsRunning() const { return running; }
    // The socket's absolute path, for WAYLAND_DISPLAY; its folder and file name.
    const std::string& Socket() const { return socket_path; }
    const std::string& Folder() const { return folder; }
    std::string SocketName() const { return socket_path.substr(folder.size() + 1); }

    // Each runs on the compositor's thread and returns once it has.
    void SendClosed();
    void PostError();
    void CutClients();
    // The seat's pointer (the seat is wl_seat version 8, with value120) enters the surface of
    // the last layer surface made, at its pixel (x, y), then says the events.
    void SendPointer(int x, int y, const std::vector<FakePointerEvent>& events);
    // The compositor's thread stops, as a compositor that is stopped or busy does: it reads
    // nothing from its clients and sends them nothing until ResumeReading.
    void StopReading();
    void ResumeReading();
    // A new output of that area, announced as such; its number.
    int AddOutput(int x, int y, int width, int height);
    // Unplugs the output: its global goes, and each layer surface on it is closed, as sway
    // does, before or after the global goes.
    void RemoveOutput(int output, bool closed_first);

    // Whether what the clients did came to satisfy the condition within the bound.
    bool WaitFor(std::function<bool(const FakeSeen&)> condition);

    struct State;

private:
    void RunOnThread(std::function<void()> task);

    std::unique_ptr<State> state;
    std::thread thread;
    bool running = false;
    std::string folder;
    std::string socket_path;
};

} // namespace wltest
