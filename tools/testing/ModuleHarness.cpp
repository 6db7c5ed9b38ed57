// The harness is the bar's own loading and hosting, driven by a test: LoadModule, a frame, a
// LintraWindow holding that one frame. Nothing here draws or lays out on its own, so that what a
// test sees is what the bar shows.
#include <nelk/testing/module.h>

#include "app/ModuleLoading.h"
#include "bar/LintraWindow.h"
#include "hosting/ModuleView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace nelk::testing {

namespace {

enum PointerKind { press, move, release };

// The pixel a window coordinate lands on, by the kit's rule: floor(c + 0.5).
int32 PixelAt(float coordinate)
{
    return nelk::Truncate(std::floor(coordinate + 0.5f));
}

status_t Settled(int32 timeout_ms)
{
    return nelk::testing::WaitUntilIdle(timeout_ms) ? N_OK : N_TIMED_OUT;
}

} // namespace

ModuleHarness::ModuleHarness() = default;

ModuleHarness::~ModuleHarness()
{
    Close();
}

status_t ModuleHarness::Load(const char* path, int32 timeout_ms)
{
    if (window)
        return load_status = N_NOT_ALLOWED;
    if (path == nullptr || *path == '\0')
        return load_status = N_BAD_VALUE;
    if (!UseOffscreen())
        return load_status = N_NOT_SUPPORTED;
    // The bar hands a module its entry with links followed.
    NEntry entry(path, true);
    status_t reason = N_ERROR;
    ModuleView* loaded = LoadModule(&entry, &reason);
    if (loaded == nullptr)
        return load_status = reason;
    // As in the bar: the window first, the frame added before the first Show.
    auto* bar = new LintraWindow();
    bar->AddModule(loaded);
    window = bar;
    frame = loaded;
    view = loaded->hosted_view;
    bar->Show();
    return load_status = Settled(timeout_ms);
}

void ModuleHarness::Close()
{
    if (!window)
        return;
    NWindow* closing = window;
    window = nullptr;
    frame = nullptr;
    view = nullptr;
    closing->Lock();
    closing->Quit();
}

NRect ModuleHarness::ViewBounds() const
{
    if (!window || !window->Lock())
        return NRect();
    NRect bounds = view->Bounds();
    window->Unlock();
    return bounds;
}

NRect ModuleHarness::FrameBounds() const
{
    if (!window || !window->Lock())
        return NRect();
    NRect bounds = frame->Bounds();
    window->Unlock();
    return bounds;
}

status_t ModuleHarness::Pointer(int kind, NPoint where, int32 timeout_ms)
{
    if (!window)
        return N_NO_INIT;
    // NOTE: the point is placed on the screen afresh each time: a module that changed its size
    // has moved the bar, and with it the view.
    if (!window->Lock())
        return N_NO_INIT;
    bool inside = view->Bounds().Contains(where);
    NPoint on_screen = view->ConvertToScreen(where);
    window->Unlock();
    if (!inside)
        return N_BAD_VALUE;
    switch (kind) {
    case press:
        PressPointer(on_screen);
        break;
    case move:
        MovePointer(on_screen);
        break;
    default:
        ReleasePointer(on_screen);
        break;
    }
    return Settled(timeout_ms);
}

status_t ModuleHarness::Click(NPoint where, int32 timeout_ms)
{
    status_t status = Press(where, timeout_ms);
    return status == N_OK ? Release(where, timeout_ms) : status;
}

status_t ModuleHarness::Press(NPoint where, int32 timeout_ms)
{
    return Pointer(press, where, timeout_ms);
}

status_t ModuleHarness::Move(NPoint where, int32 timeout_ms)
{
    return Pointer(move, where, timeout_ms);
}

status_t ModuleHarness::Release(NPoint where, int32 timeout_ms)
{
    return Pointer(release, where, timeout_ms);
}

status_t ModuleHarness::WaitUntilIdle(int32 timeout_ms)
{
    return Settled(timeout_ms);
}

status_t ModuleHarness::Wait(int32 milliseconds, int32 timeout_ms)
{
    // Real time is what the module's timers count; nothing else would let them fire.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(milliseconds, 0)));
    return Settled(timeout_ms);
}

Image ModuleHarness::Crop(const NView* part) const
{
    if (!window || !window->Lock())
        return {};
    NRect rect = part->ConvertToWindow(part->Bounds());
    window->Unlock();
    Image whole = ReadWindow(window);
    int32 left = std::max(PixelAt(rect.left), 0);
    int32 top = std::max(PixelAt(rect.top), 0);
    int32 right = std::min(PixelAt(rect.right), whole.width - 1);
    int32 bottom = std::min(PixelAt(rect.bottom), whole.height - 1);
    Image image;
    if (right < left || bottom < top)
        return image;
    image.width = right - left + 1;
    image.height = bottom - top + 1;
    image.pixels.reserve(size_t(image.width) * size_t(image.height));
    for (int32 y = top; y <= bottom; y++) {
        for (int32 x = left; x <= right; x++)
            image.pixels.push_back(whole.At(x, y));
    }
    return image;
}

Image ModuleHarness::ReadFrame() const
{
    return frame ? Crop(frame) : Image();
}

Image ModuleHarness::ReadView() const
{
    return view ? Crop(view) : Image();
}

status_t ModuleHarness::WriteFramePNG(const char* path) const
{
    Image image = ReadFrame();
    if (image.pixels.empty())
        return N_NO_INIT;
    return WritePNG(image, path);
}

} // namespace nelk::testing
