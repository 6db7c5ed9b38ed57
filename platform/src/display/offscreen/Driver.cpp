#include "display/offscreen/OffscreenBackend.h"
#include "support/Png.h"

#include <nelk/testing/offscreen.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace nelk::testing {

namespace {

display::OffscreenBackend* Offscreen()
{
    return dynamic_cast<display::OffscreenBackend*>(display::Display());
}

} // namespace

bool IsOffscreen()
{
    return Offscreen() != nullptr;
}

bool UseOffscreen()
{
    return dynamic_cast<display::OffscreenBackend*>(display::DisplayOrOffscreen()) != nullptr;
}

void SetScreenSize(int32 width, int32 height)
{
    if (auto* backend = Offscreen())
        backend->SetScreenSize(width, height);
}

void SetScreenScale(float scale)
{
    if (auto* backend = Offscreen(); backend && scale >= 1 && scale <= 8)
        backend->SetScreenScale(display::Scale::Of(std::lround(scale * display::Scale::unit)));
}

void PressPointer(NPoint where)
{
    if (auto* backend = Offscreen())
        backend->Pointer(display::PointerKind::Down, where);
}

void MovePointer(NPoint where)
{
    if (auto* backend = Offscreen())
        backend->Pointer(display::PointerKind::Moved, where);
}

void ReleasePointer(NPoint where)
{
    if (auto* backend = Offscreen())
        backend->Pointer(display::PointerKind::Up, where);
}

void ClickPointer(NPoint where)
{
    PressPointer(where);
    ReleasePointer(where);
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
