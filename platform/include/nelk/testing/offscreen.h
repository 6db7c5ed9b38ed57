// The offscreen display's test driver.
//
// The offscreen display is an in-process screen, 1024 x 768 unless NELK_OFFSCREEN_SIZE=WxH
// says otherwise. It composes the shown windows in stacking order. The driver feeds it
// pointer events at screen points through the same path that a real display uses, changes
// its size (every window gets ScreenChanged), waits for the loopers to settle and reads
// pixels. Pixels are 0xAARRGGBB with alpha 0xff.
//
// The screen has a scale, 1 unless NELK_OFFSCREEN_SCALE=N says otherwise (from 1 to 8, 1.5
// too), as a HiDPI monitor has: programs still lay out in logical pixels, and the screen's
// frame is the logical pixels that fit in it, but its size, the pointer's points and every
// pixel read are device pixels, N x N of them to a logical pixel at a whole scale N.
#pragma once

#include <nelk/interface.h>

#include <vector>

namespace nelk::testing {

struct NELK_API Image {
    int32 width = 0;
    int32 height = 0;
    std::vector<uint32> pixels;

    uint32 At(int32 x, int32 y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool operator==(const Image&) const = default;
};

inline constexpr uint32 PixelOf(rgb_color color)
{
    return PixelValue(color);
}

// Whether the kit's display is the offscreen one (opening the display NELK_DISPLAY and DISPLAY
// choose when none is open yet).
NELK_API bool IsOffscreen();
// Opens the offscreen display when no display is open yet, whatever the settings say; whether
// the process's display is the offscreen one.
NELK_API bool UseOffscreen();

// In device pixels.
NELK_API void SetScreenSize(int32 width, int32 height);
// From 1 to 8, rounded to 120ths; others are ignored. Every window gets ScreenChanged and
// draws again at the new scale.
NELK_API void SetScreenScale(float scale);

// Pointer events at screen points, with the primary button or the one given
// (N_PRIMARY_MOUSE_BUTTON, N_SECONDARY_MOUSE_BUTTON, N_TERTIARY_MOUSE_BUTTON). The window under
// the point gets the press; it keeps the pointer until every button is let go, as on a real
// display. A window the pointer leaves (for another, or for no window) is told that it left.
// Tooltip windows take no pointer: it goes to what lies under them.
NELK_API void PressPointer(NPoint where);
NELK_API void PressPointer(NPoint where, uint32 button);
NELK_API void MovePointer(NPoint where);
NELK_API void ReleasePointer(NPoint where);
NELK_API void ReleasePointer(NPoint where, uint32 button);
NELK_API void ClickPointer(NPoint where);
NELK_API void ClickPointer(NPoint where, uint32 button);
// The wheel at a screen point, in steps (nelk/interface.h, N_MOUSE_WHEEL_CHANGED): dy 1 is a
// notch down, toward the user; dx 1 to the right.
NELK_API void ScrollPointer(NPoint where, float dx, float dy);

// Waits until no looper has a message queued or is handling one, and no set-up of the fonts
// is under way (its end tells every window). False after timeout_ms.
NELK_API bool WaitUntilIdle(int32 timeout_ms = 5000);

// The pixels that the window last presented, at its own size.
NELK_API Image ReadWindow(const NWindow* window);
// The screen as composed now: the shown windows over black.
NELK_API Image ReadScreen();
// The tooltip that the window's views show now: its pixels, and its frame on the screen when
// frame is given; an empty image when none shows. Wait until idle first: a tooltip shows and
// hides on its own thread. It locks the window for a moment.
NELK_API Image ReadToolTip(NWindow* window, NRect* frame = nullptr);
// Writes the image as a PNG file where path points, as a command-line tool writes its output:
// through links; into a device, a FIFO or a terminal in place (a FIFO must have a reader, and
// that reader take the picture, within timeout_ms, 5 s unless given); a regular file, or a
// name that is not there yet, whole: written beside it under a hidden name, then renamed over
// it, keeping an existing file's mode (through a link, the file the link leads to, in its own
// folder). N_OK, or why not, with the system's reason in errno (ENOENT: no such folder;
// ENOSPC: no space left; ETIMEDOUT: nothing read the FIFO): N_ENTRY_NOT_FOUND, N_NOT_ALLOWED
// (a folder or a file that refuses, or a read-only file system), N_IS_A_DIRECTORY,
// N_TIMED_OUT, N_BAD_TYPE for a socket, N_BAD_VALUE for an empty image, N_ERROR for the rest.
NELK_API status_t WritePNG(const Image& image, const char* path);
NELK_API status_t WritePNG(const Image& image, const char* path, int32 timeout_ms);
// Writes the image as PNG into a descriptor that is open already (a program's standard
// output), at its offset; it waits as long as the descriptor blocks.
NELK_API status_t WritePNGToDescriptor(const Image& image, int descriptor);

} // namespace nelk::testing
