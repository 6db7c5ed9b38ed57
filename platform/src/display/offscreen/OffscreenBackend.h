// The offscreen display: an in-process screen that keeps each window's presented pixels and
// composes the shown ones in stacking order. With NELK_OFFSCREEN_SNAPSHOT=FILE.png it writes
// the composed screen to that file whenever what the screen shows changes: a window presents,
// moves or is shown, or the screen changes its size.
//
// Its screen is of device pixels, as a monitor's is, 1024 x 768 unless NELK_OFFSCREEN_SIZE
// says otherwise; at a scale (NELK_OFFSCREEN_SCALE, 1 unless told) its logical frame is the
// logical pixels that fit in it wholly, and a window's place is put on its device pixels as
// X11 does. The pointer's points are the screen's device pixels too.
#pragma once

#include "display/backend.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nelk::display {

class OffscreenBackend final : public Backend {
public:
    OffscreenBackend(int32 width, int32 height, Scale scale, std::string snapshot_path);

    const char* Name() const override { return "offscreen"; }
    NRect MainScreenFrame() override;
    Scale MainScreenScale() override;
    WindowHandle CreateWindow(const WindowSpec& spec) override;
    void ShowWindow(WindowHandle window) override;
    void HideWindow(WindowHandle window) override;
    void MoveWindow(WindowHandle window, int32 x, int32 y) override;
    void ResizeWindow(WindowHandle window, int32 width, int32 height) override;
    void Present(
        WindowHandle window, const Surface& surface, const std::vector<PixelRect>& areas) override;
    void DestroyWindow(WindowHandle window) override;
    DisplayCounts Counts() override;
    // Everything it is told is done by the time the call returns.
    bool Sync(int) override { return true; }

    // For the test driver.
    void SetScreenSize(int32 width, int32 height);
    void SetScreenScale(Scale scale);
    // Down, Moved and Up at a screen point, of the button (Down, Up); the window the pointer
    // leaves hears Exited, as on a real display. A tooltip window takes no pointer: the
    // pointer reaches what lies under it.
    void Pointer(PointerKind kind, NPoint where, uint32 button = 0);
    void Wheel(NPoint where, float dx, float dy);
    bool ReadWindow(uint64 token, int32* width, int32* height, std::vector<uint32>* pixels);
    // Where the window is on the screen, in its device pixels, and whether it shows.
    bool WindowPlace(uint64 token, int32* x, int32* y, bool* shown);
    void ReadScreen(int32* width, int32* height, std::vector<uint32>* pixels);

private:
    struct Window {
        uint64 token = 0;
        int32 type = 0;
        int32 x = 0; // logical, as the window is told
        int32 y = 0;
        bool shown = false;
        Framebuffer image; // what the window last presented
    };

    // With the lock held: the logical frame, and where a window's device pixels start.
    NRect Frame() const;
    int32 DeviceX(const Window& window) const { return scale.Edge(window.x); }
    int32 DeviceY(const Window& window) const { return scale.Edge(window.y); }

    void Compose(std::vector<uint32>* pixels);
    // Writes the screen as composed now, when a snapshot file was asked for. The screen's
    // size and pixels are copied under the lock; the file is written outside it. The snapshot
    // replaces a regular file or makes a new one, never anything else (support/Png.h): a
    // snapshot that cannot be written is said once on stderr, and the program goes on.
    void Snapshot();
    Window* Find(WindowHandle window);
    WindowHandle WindowAt(NPoint where);

    std::mutex snapshot_mutex; // taken before mutex, so that snapshots are written in order
    std::mutex mutex;
    int32 width;
    int32 height;
    Scale scale;
    std::string snapshot_path;
    bool snapshot_failure_said = false; // under snapshot_mutex
    std::map<WindowHandle, Window> windows;
    std::vector<WindowHandle> stacking; // bottom to top
    WindowHandle next_handle = 1;
    WindowHandle grab = 0; // the window a press went to, until every button is let go
    WindowHandle hovered = 0; // the window the pointer is over
    uint32 held = 0; // the buttons held
    DisplayCounts counts;
};

} // namespace nelk::display
