#include "display/offscreen/OffscreenBackend.h"
#include "support/Png.h"

#include <nelk/testing/offscreen.h>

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

status_t WritePNG(const Image& image, const char* path)
{
    return detail::WritePngFile(path, image.width, image.height, image.pixels.data(), image.width);
}

} // namespace nelk::testing
