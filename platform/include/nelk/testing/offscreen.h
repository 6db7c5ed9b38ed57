// The offscreen display's test driver.
//
// The offscreen display is an in-process screen, 1024 x 768 unless NELK_OFFSCREEN_SIZE=WxH
// says otherwise. It composes the shown windows in stacking order. The driver feeds it
// pointer events at screen points through the same path that a real display uses, changes
// its size (every window gets ScreenChanged), waits for the loopers to settle and reads
// pixels. Pixels are 0xAARRGGBB with alpha 0xff.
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

NELK_API void SetScreenSize(int32 width, int32 height);

// Pointer events at screen points, with the primary button. The window under the point
// gets the press; it keeps the pointer until the release, as on a real display.
NELK_API void PressPointer(NPoint where);
NELK_API void MovePointer(NPoint where);
NELK_API void ReleasePointer(NPoint where);
NELK_API void ClickPointer(NPoint where);

// Waits until no looper has a message queued or is handling one, and no set-up of the fonts
// is under way (its end tells every window). False after timeout_ms.
NELK_API bool WaitUntilIdle(int32 timeout_ms = 5000);

// The pixels that the window last presented, at its own size.
NELK_API Image ReadWindow(const NWindow* window);
// The screen as composed now: the shown windows over black.
NELK_API Image ReadScreen();
NELK_API status_t WritePNG(const Image& image, const char* path);

} // namespace nelk::testing
