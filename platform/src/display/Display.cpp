/*
 * Keeps the process's one display backend, opened on first use and owned by a slot whose mutex
 * guards opening, looking and closing. The environment picks the backend: a kind asked for by name
 * is the only one tried, otherwise Wayland comes before X11. A failed opening is remembered, so
 * later calls return null without trying or printing again until the slot is reset. Resizing a
 * framebuffer's pixels lives here too.
 */
#include "display/backend.h"

#include <nelk/interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace nelk::display {

namespace {

struct DisplaySlot {
    std::mutex mutex;
    std::unique_ptr<Backend> backend;
    bool failed = false;
};

DisplaySlot& Slot()
{
    // Allocated and never deleted, so the mutex still exists for calls made while static objects
    // are destroyed.
    static DisplaySlot* slot = new DisplaySlot;
    return *slot;
}

// NOTE: never the offscreen display unless asked for: a program left running on a screen that
// nobody sees would never end. Without a display the application quits at once (Run).
std::unique_ptr<Backend> NoDisplay(bool* failed)
{
    std::fputs("nelk: no display could be opened: set WAYLAND_DISPLAY to a compositor with the "
               "layer shell, DISPLAY to a running X server, or NELK_DISPLAY=offscreen for an "
               "invisible screen\n",
        stderr);
    *failed = true;
    return nullptr;
}

std::unique_ptr<Backend> Open(bool* failed)
{
    const char* wanted = getenv("NELK_DISPLAY");
    const char* x_display = getenv("DISPLAY");
    const char* wayland_display = getenv("WAYLAND_DISPLAY");
    if (wanted && std::strcmp(wanted, "offscreen") == 0)
        return OpenOffscreen();
    // A display named here has no fallback: if it fails, the other kind is not tried.
    if (wanted && std::strcmp(wanted, "x11") == 0) {
        auto backend = OpenX11(x_display);
        return backend ? std::move(backend) : NoDisplay(failed);
    }
    if (wanted && std::strcmp(wanted, "wayland") == 0) {
        auto backend = OpenWayland(nullptr);
        return backend ? std::move(backend) : NoDisplay(failed);
    }
    // NOTE: only a WAYLAND_DISPLAY that is set makes the kit try Wayland by itself, so a
    // program on X11 never loads the Wayland display.
    if (wayland_display && *wayland_display) {
        if (auto backend = OpenWayland(nullptr))
            return backend;
    }
    if (x_display && *x_display) {
        if (auto backend = OpenX11(x_display))
            return backend;
    }
    return NoDisplay(failed);
}

} // namespace

void Framebuffer::Resize(int32 new_width, int32 new_height)
{
    new_width = std::max(new_width, 1);
    new_height = std::max(new_height, 1);
    if (new_width == width && new_height == height)
        return;
    std::vector<uint32> resized(size_t(new_width) * size_t(new_height), 0xff000000u);
    // Only the overlap is copied, row by row because the row lengths differ. From 4x3 to 6x2, rows
    // 0 and 1 move 4 pixels each, row 1 from index 4 to index 6; the two new columns keep the
    // fill.
    for (int32 y = 0; y < std::min(height, new_height); y++) {
        std::copy_n(&pixels[size_t(y) * size_t(width)], std::min(width, new_width),
            &resized[size_t(y) * size_t(new_width)]);
    }
    pixels.swap(resized);
    width = new_width;
    height = new_height;
}

Backend* Display()
{
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.backend && !slot.failed)
        slot.backend = Open(&slot.failed);
    // The slot keeps ownership: the pointer is good only until CloseDisplay.
    return slot.backend.get();
}

Backend* DisplayOrOffscreen()
{
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    // A backend already open is kept, whatever its kind; an earlier failure does not matter here,
    // and clearing it leaves the slot consistent.
    if (!slot.backend) {
        slot.backend = OpenOffscreen();
        slot.failed = false;
    }
    return slot.backend.get();
}

bool IsDisplayOpen()
{
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.backend != nullptr;
}

void CloseDisplay()
{
    std::unique_ptr<Backend> closing;
    {
        auto& slot = Slot();
        std::lock_guard lock(slot.mutex);
        // Moved out under the lock but destroyed after it, so a slow teardown does not block other
        // callers, and one that asks for the slot does not deadlock. The slot is empty at once, so
        // the next Display call opens afresh.
        closing = std::move(slot.backend);
        slot.failed = false;
    }
    closing.reset();
}

#ifndef NELK_WITH_X11
// Stands in when X11 is not built in: null reads as a failed opening, so Open needs no conditional
// code.
std::unique_ptr<Backend> OpenX11(const char*)
{
    return nullptr;
}
#endif

#ifndef NELK_WITH_WAYLAND
std::unique_ptr<Backend> OpenWayland(const char*)
{
    return nullptr;
}
#endif

} // namespace nelk::display
