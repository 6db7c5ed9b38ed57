// Real X servers for the tests, and the tests' own client of them.
//
// An XServer is an Xvfb or Xvnc that the test starts on a display number the server picks
// itself (-displayfd), so tests can run side by side; it is killed when the object goes. An
// XClient is the test's own connection: it finds the windows a process maps, reads their
// geometry, properties and pixels, and drives the pointer through XTest. Every wait has a
// bound and says what never happened.
#pragma once

#include "tests/support/CaseName.h"
#include "tests/support/Processes.h"

#include <xcb/xcb.h>

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace x11test {

using process_testing::Spawn;
using process_testing::wait_ms;
using process_testing::WaitForExit;
using process_testing::WaitUntilAsleep;
using process_testing::WakeUpsWhileIdle;

class XServer {
public:
    enum class Kind { Xvfb, Xvnc };
    // extra: more server arguments, such as "-extension", "MIT-SHM".
    XServer(Kind kind, int width, int height, std::vector<std::string> extra = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool IsRunning() const { return pid > 0 && !name.empty(); }
    const std::string& Name() const { return name; } // ":N"
    pid_t Pid() const { return pid; }
    // Kills the server at once, as a crash would, and reaps it.
    void Kill();
    // The same, leaving its display number dead until the object goes: nothing answers there,
    // and no server another test starts meanwhile takes the number (Name() may then name
    // another dead number, when one took it in the moment of the kill).
    bool KillKeepingItsNumber();
    const std::string& Error() const { return error; }

private:
    pid_t pid = -1;
    std::string name;
    std::string error;
    int held_name = -1;
};

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Geometry&) const = default;
};

inline void PrintTo(const Geometry& g, std::ostream* out)
{
    *out << g.width << " x " << g.height << " at (" << g.x << ", " << g.y << ")";
}

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool IsConnected() const { return connection && !xcb_connection_has_error(connection); }
    xcb_connection_t* Connection() const { return connection; }
    xcb_window_t Root() const { return root; }

    // A round trip: the server has handled everything this client sent.
    void Sync();
    // The first top-level window that the process has mapped, waiting for it; XCB_NONE when
    // none was mapped within the bound.
    xcb_window_t WaitForMappedWindow(pid_t pid, int timeout_ms = wait_ms);
    // The same for a window that a window manager may have framed: the process's window
    // anywhere in the tree, and its place on the root rather than in its parent.
    xcb_window_t WaitForClientWindow(pid_t pid, int timeout_ms = wait_ms);
    Geometry WaitForRootGeometry(xcb_window_t window, Geometry wanted, int timeout_ms = wait_ms);
    Geometry RootGeometryOf(xcb_window_t window);
    // Waits until the window's geometry is the one given; returns the last seen.
    Geometry WaitForGeometry(xcb_window_t window, Geometry wanted, int timeout_ms = wait_ms);
    Geometry GeometryOf(xcb_window_t window);
    bool IsViewable(xcb_window_t window);
    bool IsOverrideRedirect(xcb_window_t window);
    // The process's top-level window that no window manager handles (override-redirect) and
    // that is viewable now, as a tooltip; XCB_NONE when there is none.
    xcb_window_t OverrideRedirectWindow(pid_t pid);
    // Whether the window came to be viewable (or not) within the bound.
    bool WaitForViewable(xcb_window_t window, bool viewable, int timeout_ms = wait_ms);
    // How many map and unmap notices of the window this client has seen so far.
    int CountMaps(xcb_window_t window);
    // The same for changes of its place or size, after a round trip.
    int CountConfigures(xcb_window_t window);
    int CountUnmaps(xcb_window_t window);

    xcb_atom_t Atom(const char* name);
    std::vector<uint32_t> Property32(xcb_window_t window, const char* name);
    std::string PropertyText(xcb_window_t window, const char* name);
    std::vector<std::string> AtomNames(const std::vector<uint32_t>& atoms);

    // Pixels of a drawable as 0xffRRGGBB, row by row.
    std::vector<uint32_t> Pixels(xcb_drawable_t drawable, int x, int y, int width, int height);
    // Waits until the area shows the expected pixels; false after the bound.
    bool WaitForPixels(xcb_drawable_t drawable, Geometry area,
        const std::vector<uint32_t>& expected, int timeout_ms = wait_ms);

    // The pointer, through XTest, at root coordinates; each ends with a round trip.
    void MovePointer(int x, int y);
    void PressButton(int button = 1);
    void ReleaseButton(int button = 1);
    // The window manager's close request.
    void SendDeleteWindow(xcb_window_t window);

private:
    void ReadEvents(int timeout_ms);
    // The notices of this type about the window seen so far, with those queued now.
    int CountNotices(uint8_t type, xcb_window_t window);

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    struct Notice {
        uint8_t type;
        xcb_window_t window;
    };
    std::vector<Notice> notices;
};

// The names of the X11 tests' cases.
using case_testing::CaseName;

} // namespace x11test
