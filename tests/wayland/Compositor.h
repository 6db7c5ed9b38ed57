// Real parts for the Wayland tests: a headless sway per test, the programs that drive and
// watch it (swaymsg, grim), the test's own client, and the processes under test.
//
// A Sway runs as an unprivileged user when the test runs as root (sway refuses root), with a
// runtime folder and socket of its own, so tests can run side by side; it is killed when the
// object goes. Every wait has a bound and says what never happened.
#pragma once

#include "tests/support/Processes.h"

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace wltest {

using process_testing::Environment;
using process_testing::Run;
using process_testing::Spawn;
using process_testing::Stop;
using process_testing::wait_ms;
using process_testing::WaitForExit;
using process_testing::WaitUntilAsleep;
using process_testing::WakeUpsWhileIdle;

// Pixels as 0xffRRGGBB, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    Picture Area(int x, int y, int width, int height) const;
    bool operator==(const Picture&) const = default;
};

Picture ReadPpm(const std::filesystem::path& file);
Picture ReadPng(const std::filesystem::path& file);

class Sway {
public:
    // extra: more lines of its configuration, such as a bar { ... } block.
    Sway(int width = 640, int height = 480, const std::string& extra = "");
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    bool IsRunning() const { return pid > 0 && !socket.empty(); }
    const std::string& Error() const { return error; }
    // WAYLAND_DISPLAY for its clients: the socket's absolute path.
    const std::string& Socket() const { return socket; }
    // Kills it at once, as a crash would, and reaps it.
    void Kill();

    // swaymsg with these arguments; true when it says it succeeded.
    bool Message(const std::vector<std::string>& arguments);
    // The output, or an area of it, through grim; empty when grim failed. sway draws the
    // pointer into its output: an area away from the pointer leaves it out.
    Picture Screenshot();
    Picture Screenshot(int x, int y, int width, int height);

private:
    pid_t pid = -1;
    std::filesystem::path runtime;
    std::string socket;
    std::string ipc_socket;
    std::string error;
    int shots = 0;
};

// The test's own client of a compositor, holding a virtual pointer so that the seat has a
// pointer that swaymsg's cursor commands move and press.
class VirtualPointer {
public:
    explicit VirtualPointer(const std::string& socket);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;
    bool IsReady() const { return pointer != nullptr; }

    struct Found {
        wl_seat* seat = nullptr;
        zwlr_virtual_pointer_manager_v1* manager = nullptr;
    };

private:
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    Found found;
    zwlr_virtual_pointer_v1* pointer = nullptr;
};

// A test-name suffix made of the case's name: letters and digits, the rest dropped.
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c; c++) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

} // namespace wltest
