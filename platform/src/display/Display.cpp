#include "display/backend.h"

#include "app/Internal.h"

#include <nelk/interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nelk::display {

namespace {

struct DisplaySlot {
    std::mutex mutex;
    std::unique_ptr<Backend> backend;
    bool failed = false;
};

DisplaySlot& Slot()
{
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

void PostToWindow(uint64 token, const NMessage& message)
{
    nelk::detail::PostTo(token, message);
}

} // namespace

void Framebuffer::Resize(int32 new_width, int32 new_height)
{
    new_width = std::max(new_width, 1);
    new_height = std::max(new_height, 1);
    if (new_width == width && new_height == height)
        return;
    std::vector<uint32> resized(size_t(new_width) * size_t(new_height), 0xff000000u);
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
    return slot.backend.get();
}

Backend* DisplayOrOffscreen()
{
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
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
        closing = std::move(slot.backend);
        slot.failed = false;
    }
    if (closing)
        closing->Close();
}

#ifndef NELK_WITH_X11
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

void DeliverPointer(uint64 window_token, PointerKind kind, NPoint where, uint32 buttons)
{
    uint32 code = kind == PointerKind::Down ? N_MOUSE_DOWN
        : kind == PointerKind::Up           ? N_MOUSE_UP
                                            : N_MOUSE_MOVED;
    NMessage message(code);
    if (kind == PointerKind::Exited)
        message.AddBool("exited", true);
    message.AddPoint("where", where);
    message.AddInt32("buttons", int32(buttons));
    PostToWindow(window_token, message);
}

void DeliverExpose(uint64 window_token, PixelRect area)
{
    NMessage message(N_WINDOW_EXPOSED);
    message.AddRect("area", RectOf(area));
    PostToWindow(window_token, message);
}

void DeliverCloseRequest(uint64 window_token)
{
    PostToWindow(window_token, NMessage(N_QUIT_REQUESTED));
}

void DeliverScreenChanged(NRect frame)
{
    NMessage message(N_SCREEN_CHANGED);
    message.AddRect("frame", frame);
    nelk::detail::Roster::Get().ForEach(0, [&](NLooper*, nelk::detail::LooperState* state) {
        if (!state->is_window)
            return;
        nelk::detail::Enqueue(state, message);
    });
}

void DeliverConnectionLost()
{
    DeliverQuitRequest();
}

void DeliverQuitRequest()
{
    // Signals and the display reader both end before the application's Run returns, so
    // the application is alive whenever they call this.
    NApplication* app = nelk_app;
    if (app)
        nelk::detail::PostTo(app->Token(), NMessage(N_QUIT_REQUESTED));
}

} // namespace nelk::display
