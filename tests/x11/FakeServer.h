// A fake X server in the test process, for what no real server sends.
//
// It speaks just enough of the protocol for a kit program to connect, learn its screen and
// show a window: the connection set-up, then requests in the order of their sequence numbers,
// answering QueryExtension, InternAtom, GetGeometry, GetInputFocus, GetSelectionOwner (none),
// BIG-REQUESTS, RandR's version, screen resources, primary output, CRTCs and monitors, and the
// desktop's questions (GetProperty: the root's resources, else no property; QueryTree: no
// children; GetWindowAttributes; TranslateCoordinates: where the window was put), and taking
// every request that has no reply.
// What it says is a FakeDisplay, which a case breaks where it wants. It listens on the
// abstract socket that libxcb tries first for ":N" (N picked from the pid, the next one tried
// while it is taken) and serves one client on its own thread. What the client did is
// recorded, and the test waits for it with a bound.
#pragma once

#include "tests/support/XServer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace x11test {

struct FakeDisplay {
    // The connection set-up: one screen with one 24-bit true-colour visual.
    uint16_t max_request_units = 65535;
    uint8_t bits_per_pixel = 32; // of depth 24
    uint8_t scanline_pad = 32;
    uint16_t root_width = 1024;
    uint16_t root_height = 768;
    // Counts that the set-up announces beyond what it holds; 0: the true count.
    uint8_t claimed_formats = 0;
    uint8_t claimed_screens = 0;
    uint8_t claimed_depths = 0;
    uint16_t claimed_visuals = 0;

    // BIG-REQUESTS: absent, or present with this limit in 4-byte units.
    std::optional<uint32_t> big_requests_units = 4194303;

    // RandR 1.5: one CRTC at (0, 0) of this size, driving the one output, which is primary.
    bool randr = true;
    uint16_t crtc_width = 800;
    uint16_t crtc_height = 600;
    // Counts that the replies announce beyond what they hold; 0: the true count.
    uint16_t claimed_resource_outputs = 0;
    uint16_t claimed_modes = 0;
    uint16_t claimed_crtc_outputs = 0;

    // RandR 1.5's monitor list: one monitor at (0, 0) of this size, primary; none with
    // monitors false (a server that answers RRGetMonitors with an error).
    bool monitors = true;
    uint16_t monitor_width = 800;
    uint16_t monitor_height = 600;
    // Counts that the reply announces beyond what it holds; 0: the true count.
    uint32_t claimed_monitors = 0;
    uint16_t claimed_monitor_outputs = 0;

    // The desktop: what QueryTree and GetProperty announce beyond what they hold (0: none,
    // and the replies hold nothing).
    uint16_t claimed_children = 0;
    uint32_t claimed_property_values = 0;
    // The root's RESOURCE_MANAGER, none when empty, and the length its reply claims (0: its own).
    std::string resources;
    uint32_t claimed_resources_bytes = 0;
};

// What the client has done so far.
struct Seen {
    bool connected = false; // it sent its set-up request
    bool closed = false; // it closed its end
    int windows_created = 0;
    int maps = 0;
    int put_images = 0;
    Geometry window; // the last top-level window's geometry, as created and configured
    std::vector<uint8_t> unknown; // opcodes of requests this server does not know
};

class FakeServer {
public:
    explicit FakeServer(FakeDisplay display);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    bool IsListening() const { return listen_fd >= 0; }
    const std::string& Name() const { return name; } // ":N"
    const std::string& Error() const { return error; }

    Seen Now();
    // Waits until what the client did satisfies the condition; false after the bound.
    bool WaitFor(std::function<bool(const Seen&)> condition, int timeout_ms = wait_ms);
    // Closes the client's connection, as a server that goes away does.
    void Disconnect();

private:
    void Serve();
    // Takes what has come in; false when the client is to be dropped.
    bool Take();
    void Answer(const uint8_t* request, size_t size);
    // Queues bytes for the client; Flush writes them.
    void Send(const std::vector<uint8_t>& bytes);
    bool Flush();
    void Wake();

    FakeDisplay display;
    std::string name;
    std::string error;
    int listen_fd = -1;
    int wake_fd = -1;
    int client_fd = -1;
    std::vector<uint8_t> inbox;
    std::vector<uint8_t> outbox;
    bool set_up = false;
    uint16_t sequence = 0;
    std::vector<std::string> atoms;
    uint32_t window_id = 0;

    std::mutex mutex;
    std::condition_variable changed;
    Seen seen;
    bool disconnecting = false;
    bool stopping = false;
    std::thread thread;
};

} // namespace x11test
