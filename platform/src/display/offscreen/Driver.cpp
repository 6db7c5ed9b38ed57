/*
 * Passes a test's input and questions to the offscreen backend, and does nothing, or answers with
 * an empty image, when the process has another display or none. The backend is looked up anew in
 * each call that needs it, so no pointer to it outlives a CloseDisplay. Pointer and wheel calls
 * end in messages to the windows' loopers, so a window may handle them after the call has
 * returned. The PNG writers at the end work on an Image alone and need no display.
 */
#include "display/offscreen/OffscreenBackend.h"
#include "interface/WindowState.h"
#include "support/Png.h"

#include <nelk/testing/offscreen.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace nelk::testing {

namespace {

display::OffscreenBackend* Offscreen()
{
    // The cast gives null both for no display and for a backend of another kind. Display() opens
    // the backend on first use, so even a mere question such as IsOffscreen can open one.
    return dynamic_cast<display::OffscreenBackend*>(display::Display());
}

} // namespace

bool IsOffscreen()
{
    return Offscreen() != nullptr;
}

bool UseOffscreen()
{
    // False when a display of another kind is already open, as that one is kept.
    return dynamic_cast<display::OffscreenBackend*>(display::DisplayOrOffscreen()) != nullptr;
}

void SetScreenSize(int32 width, int32 height)
{
    if (auto* backend = Offscreen())
        backend->SetScreenSize(width, height);
}

void SetScreenScale(float scale)
{
    // A scale outside 1 to 8, or NaN, is ignored here rather than clamped. 1.5 becomes 180 units.
    if (auto* backend = Offscreen(); backend && scale >= 1 && scale <= 8)
        backend->SetScreenScale(display::Scale::Of(std::lround(scale * display::Scale::unit)));
}

void PressPointer(NPoint where)
{
    PressPointer(where, N_PRIMARY_MOUSE_BUTTON);
}

void PressPointer(NPoint where, uint32 button)
{
    if (auto* backend = Offscreen())
        backend->Pointer(display::PointerKind::Down, where, button);
}

void MovePointer(NPoint where)
{
    if (auto* backend = Offscreen())
        backend->Pointer(display::PointerKind::Moved, where);
}

void ReleasePointer(NPoint where)
{
    ReleasePointer(where, N_PRIMARY_MOUSE_BUTTON);
}

void ReleasePointer(NPoint where, uint32 button)
{
    if (auto* backend = Offscreen())
        backend->Pointer(display::PointerKind::Up, where, button);
}

void ClickPointer(NPoint where)
{
    ClickPointer(where, N_PRIMARY_MOUSE_BUTTON);
}

void ClickPointer(NPoint where, uint32 button)
{
    PressPointer(where, button);
    ReleasePointer(where, button);
}

void ScrollPointer(NPoint where, float dx, float dy)
{
    if (auto* backend = Offscreen())
        backend->Wheel(where, dx, dy);
}

Image ReadToolTip(NWindow* window, NRect* frame)
{
    Image image;
    auto* backend = Offscreen();
    // Lock comes last in the test, so no early return leaves the window locked.
    if (!backend || !window || !window->Lock())
        return image;
    uint64 token = detail::WindowState::Of(window)->tooltip.window.LooperToken();
    window->Unlock();
    int32 x = 0, y = 0;
    bool shown = false;
    if (!token || !backend->WindowPlace(token, &x, &y, &shown) || !shown)
        return image;
    backend->ReadWindow(token, &image.width, &image.height, &image.pixels);
    // The frame is in device pixels with inclusive edges: x 10 and width 40 give a right edge of
    // 49. It stays untouched when no tooltip is shown.
    if (frame)
        *frame = NRect(float(x), float(y), float(x + image.width - 1), float(y + image.height - 1));
    return image;
}

Image ReadWindow(const NWindow* window)
{
    Image image;
    if (auto* backend = Offscreen(); backend && window)
        backend->ReadWindow(window->Token(), &image.width, &image.height, &image.pixels);
    return image;
}

Image ReadScreen()
{
    Image image;
    if (auto* backend = Offscreen())
        backend->ReadScreen(&image.width, &image.height, &image.pixels);
    return image;
}

namespace {

// errno carries the reason out of the writer, as for any file call; the writer's own refusals
// take the nearest system word.
status_t Reported(status_t status, const detail::PngFailure& failure)
{
    if (status != N_OK) {
        switch (status) {
        case N_TIMED_OUT:
            errno = ETIMEDOUT;
            break;
        case N_BAD_TYPE:
            errno = ENXIO;
            break;
        case N_NOT_SUPPORTED:
            errno = ENOSYS;
            break;
        default:
            // A refusal without a system error, such as an image with too few pixels, comes out as
            // EINVAL. On success errno is left alone.
            errno = failure.error ? failure.error : EINVAL;
        }
    }
    return status;
}

} // namespace

status_t WritePNG(const Image& image, const char* path)
{
    return WritePNG(image, path, 5000);
}

status_t WritePNG(const Image& image, const char* path, int32 timeout_ms)
{
    // The rows are written with a stride of width, so 4 x 3 needs at least 12 pixels. Widening to
    // size_t before the product keeps large sizes from overflowing int32, and a negative side
    // counts as 0.
    if (image.pixels.size() < size_t(std::max(image.width, 0)) * size_t(std::max(image.height, 0)))
        return Reported(N_BAD_VALUE, {});
    detail::PngFailure failure;
    status_t status = detail::WritePngFile(path, image.width, image.height, image.pixels.data(),
        image.width, detail::PngTarget::Anywhere, std::max(timeout_ms, 0), &failure);
    return Reported(status, failure);
}

status_t WritePNGToDescriptor(const Image& image, int descriptor)
{
    if (image.pixels.size() < size_t(std::max(image.width, 0)) * size_t(std::max(image.height, 0)))
        return Reported(N_BAD_VALUE, {});
    detail::PngFailure failure;
    status_t status = detail::WritePngDescriptor(
        descriptor, image.width, image.height, image.pixels.data(), image.width, &failure);
    return Reported(status, failure);
}

} // namespace nelk::testing
