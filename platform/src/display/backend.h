// The one door between the kit's core and a display.
//
// A backend owns the screens and the native windows. Window loopers call it from their own
// threads, so every operation is safe to call from any thread. A backend never calls view
// code and never takes a looper lock: what it learns from the display (pointer, exposure,
// close request, screen change, lost connection) it reports through the Deliver functions
// below, which find the window and post a message to its looper. Both backends take that
// same path. The Deliver functions are the core's side of the door (app/Inbound.cpp): nothing
// in display/ includes the core's headers.
#pragma once

#include "display/Pixels.h"
#include "support/Export.h"

#include <nelk/geometry.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nelk::display {

// The inclusive rectangle that covers the same pixels: {0, 0, 15, 21} is (0, 0, 14, 20).
inline NRect RectOf(PixelRect area)
{
    return NRect(float(area.left), float(area.top), float(area.right - 1), float(area.bottom - 1));
}

inline PixelRect Intersection(PixelRect a, PixelRect b)
{
    PixelRect r { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
        std::min(a.bottom, b.bottom) };
    if (r.IsEmpty())
        return {};
    return r;
}

inline PixelRect Union(PixelRect a, PixelRect b)
{
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    return { std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
        std::max(a.bottom, b.bottom) };
}

// A window's pixels: 0xAARRGGBB, rows of stride device pixels, drawn at the scale.
struct Surface {
    const uint32* pixels = nullptr;
    int32 width = 0;
    int32 height = 0;
    int32 stride = 0;
    Scale scale;

    Surface() = default;
    Surface(const uint32* pixels, int32 width, int32 height, int32 stride, Scale scale = {})
        : pixels(pixels)
        , width(width)
        , height(height)
        , stride(stride)
        , scale(scale)
    {
    }
};

// Pixels of one window, kept by the window and, for the offscreen display, by the display: its
// logical pixels at the scale, so width x height device pixels.
struct Framebuffer {
    int32 width = 0;
    int32 height = 0;
    Scale scale;
    std::vector<uint32> pixels;

    // Keeps what fits of the old pixels; new ones are black. At least 1 x 1.
    void Resize(int32 new_width, int32 new_height);
    PixelRect Area() const { return { 0, 0, width, height }; }
    display::Surface Surface() const { return { pixels.data(), width, height, width, scale }; }
};

// A native window's place and size are in logical pixels, on the screen that MainScreenFrame
// describes; the backend puts them on the display's device pixels at its scale (Pixels.h).
struct WindowSpec {
    uint64 token = 0; // the window looper's token, handed back in every Deliver call
    int32 x = 0;
    int32 y = 0;
    int32 width = 1;
    int32 height = 1;
    int32 type = 0;
    uint32 flags = 0;
    uint32 workspaces = 0;
    const char* title = nullptr;
    // The window a tooltip (N_TOOLTIP_WINDOW) belongs to, which Wayland places it against; 0
    // for every other window.
    uint64 parent = 0;
};

typedef uint64 WindowHandle;

// What a display has done since it was opened, for tests and benchmarks.
struct DisplayCounts {
    uint64 presents = 0; // areas presented (Wayland: commits of a buffer)
    uint64 pixels_sent = 0; // the pixels they sent (X11: put; Wayland: damaged)
    uint64 pools = 0; // shared-memory pools made (Wayland)
    uint64 stalls = 0; // flushes that found the connection full (Wayland)
};

// Destroying a backend ends its threads and its connection; it is destroyed once, when the
// application's loop has ended and every window is gone.
class Backend {
public:
    virtual ~Backend() = default;

    virtual const char* Name() const = 0;
    // The main screen's frame in inclusive coordinates: (0, 0, 639, 479) for 640 x 480. They
    // are logical pixels: a display of 1280 x 960 device pixels at scale 2 has that frame.
    virtual NRect MainScreenFrame() = 0;
    // The part of it that no other panel reserves, as far as the display tells (X11: the
    // struts of other clients' windows and the work area; elsewhere the frame itself, and on
    // Wayland the compositor keeps a window out of the zones other surfaces reserve). Without
    // a window manager or a panel, the frame.
    virtual NRect MainScreenUsableFrame() { return MainScreenFrame(); }
    // The main screen's scale, at which windows draw (Pixels.h). Windows hear of a change as
    // of a change of the screen (DeliverScreenChanged).
    virtual Scale MainScreenScale() { return {}; }

    virtual WindowHandle CreateWindow(const WindowSpec& spec) = 0;
    virtual void ShowWindow(WindowHandle window) = 0;
    virtual void HideWindow(WindowHandle window) = 0;
    virtual void MoveWindow(WindowHandle window, int32 x, int32 y) = 0;
    virtual void ResizeWindow(WindowHandle window, int32 width, int32 height) = 0;
    // Shows the areas of the surface on the window, each apart; the surface is the window's
    // size at its scale, and the areas are its device pixels.
    virtual void Present(
        WindowHandle window, const Surface& surface, const std::vector<PixelRect>& areas)
        = 0;
    virtual void DestroyWindow(WindowHandle window) = 0;
    // Where the window's own pixels really are on the screen (right and bottom exclusive), as
    // the display last said: a window manager may have put it elsewhere than it was asked, or
    // be about to. None when the display does not say (Wayland places by anchors).
    virtual std::optional<PixelRect> WindowPlacement(WindowHandle) { return std::nullopt; }

    virtual DisplayCounts Counts() = 0;
    // Waits until the display has handled every request sent before the call, and what it
    // sent before its answer is in the windows' queues: a test that checks that something did
    // not happen calls it first. False when no answer came within the bound; on X11 the
    // answer itself is awaited as libxcb awaits a reply, for as long as the server takes.
    virtual bool Sync(int timeout_ms) = 0;

    // One program of a signature on a display (Instance.h): claims it for this process for as
    // long as the backend is open. True when this process holds the claim now, or when the
    // display has no such thing (offscreen: each program has a screen of its own); false when
    // another process holds it, whose pid goes to holder (-1 when it cannot be known here).
    virtual bool ClaimInstance(const char* signature, int64* holder)
    {
        (void)signature;
        *holder = 0;
        return true;
    }
    // Who holds the claim now: a pid, 0 for nobody, -1 for a holder that cannot be known here.
    virtual int64 InstanceHolder(const char* signature)
    {
        (void)signature;
        return 0;
    }
};

// The backend of this process, opened on first use: NELK_DISPLAY=offscreen, x11 or wayland
// decides; without it wayland when WAYLAND_DISPLAY names a compositor with the layer shell,
// else x11 when DISPLAY names a server that answers. Null when NELK_DISPLAY=x11 or wayland and
// that display cannot be had, and when there is no display at all (one line on stderr says
// so); the offscreen display is only ever opened when asked for.
NELK_INTERNAL_API Backend* Display();
// The same, but with the offscreen display opened when none is open yet, whatever the
// settings say: the test driver's way in.
NELK_INTERNAL_API Backend* DisplayOrOffscreen();
NELK_INTERNAL_API void CloseDisplay();
// Whether a display is open now.
NELK_INTERNAL_API bool IsDisplayOpen();

std::unique_ptr<Backend> OpenOffscreen();
// Null when no server can be reached, or when the server is refused for what it says of
// itself (x11/Wire.h).
NELK_INTERNAL_API std::unique_ptr<Backend> OpenX11(const char* display_name);
// name: a socket name under XDG_RUNTIME_DIR or an absolute path; null for WAYLAND_DISPLAY,
// else wayland-0. Null when no compositor answers, or when it is refused (wayland/Wire.h),
// or when the kit was built without the Wayland display.
std::unique_ptr<Backend> OpenWayland(const char* name);

// What a backend reports. Points and areas are in the device pixels of the window's surface,
// which the window turns into logical ones at the scale it drew that surface at. Exited: the
// pointer left the window (its point is where it was last seen). buttons: those held after
// the event (the kit's N_*_MOUSE_BUTTON bits); button: the one pressed (Down) or let go (Up),
// else 0.
enum class PointerKind { Down, Up, Moved, Exited };
NELK_INTERNAL_API void DeliverPointer(
    uint64 window_token, PointerKind kind, NPoint where, uint32 buttons, uint32 button = 0);
// The wheel turned over the window, by steps (a wheel's notch is one; positive: to the right,
// downward).
NELK_INTERNAL_API void DeliverWheel(uint64 window_token, NPoint where, float dx, float dy);
NELK_INTERNAL_API void DeliverExpose(uint64 window_token, PixelRect area);
NELK_INTERNAL_API void DeliverCloseRequest(uint64 window_token);
NELK_INTERNAL_API void DeliverScreenChanged(NRect frame);
// Quits the application the orderly way, as a close request for every window does.
NELK_INTERNAL_API void DeliverConnectionLost();
// Asks the application to quit (SIGINT, SIGTERM).
void DeliverQuitRequest();

} // namespace nelk::display
