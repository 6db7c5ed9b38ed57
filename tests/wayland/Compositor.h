// Real parts for the Wayland tests: a headless sway per test, the programs that drive and
// watch it (swaymsg, grim), the test's own client, and the processes under test.
//
// A Sway runs as an unprivileged user when the test runs as root (sway refuses root), with a
// runtime folder and socket of its own, so tests can run side by side; it is killed when the
// object goes. Every wait has a bound and says what never happened.
#pragma once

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

// The bound of every wait in these tests.
inline constexpr int wait_ms = 10000;

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts a program with the environment given on top of this process's (an empty value
// removes a variable); it gets SIGKILL when the thread that started it ends. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& arguments, const Environment& environment = {});
// Its exit status (0 to 255), 128 + the signal that ended it, or -1 while it still runs after
// the bound.
int WaitForExit(pid_t pid, int timeout_ms = wait_ms);
// Runs a program to its end; its status as WaitForExit gives it (killed after the bound).
int Run(const std::vector<std::string>& arguments, const Environment& environment = {});
// Ends a process with SIGTERM, then SIGKILL after the bound; its status.
int Stop(pid_t pid);
// Waits until every thread of the process sleeps, as they do once it has nothing left to do;
// false after the bound.
bool WaitUntilAsleep(pid_t pid);
// Waits until every thread of the process sleeps, then watches it for watch_ms: what woke
// meanwhile, in words, or "" when nothing did.
std::string WakeUpsWhileIdle(pid_t pid, int watch_ms);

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
    Sway(int width = 640, int height = 480);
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
