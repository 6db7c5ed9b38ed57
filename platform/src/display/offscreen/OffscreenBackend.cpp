#include "display/offscreen/OffscreenBackend.h"

#include "support/Png.h"
#include "support/ProgramName.h"

#include <nelk/interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace nelk::display {

std::unique_ptr<Backend> OpenOffscreen()
{
    int32 width = 1024;
    int32 height = 768;
    if (const char* size = getenv("NELK_OFFSCREEN_SIZE")) {
        int w = 0, h = 0;
        if (std::sscanf(size, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
            width = w;
            height = h;
        }
    }
    const char* snapshot = getenv("NELK_OFFSCREEN_SNAPSHOT");
    return std::make_unique<OffscreenBackend>(width, height, snapshot ? snapshot : "");
}

OffscreenBackend::OffscreenBackend(int32 width, int32 height, std::string snapshot_path)
    : width(width)
    , height(height)
    , snapshot_path(std::move(snapshot_path))
{
}

NRect OffscreenBackend::MainScreenFrame()
{
    std::lock_guard lock(mutex);
    return NRect(0, 0, float(width - 1), float(height - 1));
}

OffscreenBackend::Window* OffscreenBackend::Find(WindowHandle window)
{
    auto found = windows.find(window);
    return found == windows.end() ? nullptr : &found->second;
}

WindowHandle OffscreenBackend::CreateWindow(const WindowSpec& spec)
{
    std::lock_guard lock(mutex);
    WindowHandle handle = next_handle++;
    Window window;
    window.token = spec.token;
    window.type = spec.type;
    window.x = spec.x;
    window.y = spec.y;
    window.image.Resize(spec.width, spec.height);
    windows.emplace(handle, std::move(window));
    return handle;
}

void OffscreenBackend::ShowWindow(WindowHandle handle)
{
    {
        std::lock_guard lock(mutex);
        Window* window = Find(handle);
        if (!window)
            return;
        window->shown = true;
        stacking.erase(std::remove(stacking.begin(), stacking.end(), handle), stacking.end());
        stacking.push_back(handle);
    }
    Snapshot();
}

// NOTE: hiding leaves the snapshot as it was: a program hides its windows as it ends, and its
// last picture should show what it showed.
void OffscreenBackend::HideWindow(WindowHandle handle)
{
    std::lock_guard lock(mutex);
    if (Window* window = Find(handle))
        window->shown = false;
}

void OffscreenBackend::MoveWindow(WindowHandle handle, int32 x, int32 y)
{
    {
        std::lock_guard lock(mutex);
        Window* window = Find(handle);
        if (!window)
            return;
        window->x = x;
        window->y = y;
        if (!window->shown)
            return;
    }
    Snapshot();
}

void OffscreenBackend::ResizeWindow(WindowHandle handle, int32 new_width, int32 new_height)
{
    std::lock_guard lock(mutex);
    if (Window* window = Find(handle))
        window->image.Resize(new_width, new_height);
}

void OffscreenBackend::Present(
    WindowHandle handle, const Surface& surface, const std::vector<PixelRect>& areas)
{
    {
        std::lock_guard lock(mutex);
        Window* window = Find(handle);
        if (!window || surface.width != window->image.width
            || surface.height != window->image.height)
            return;
        Framebuffer& image = window->image;
        for (PixelRect area : areas) {
            PixelRect copied = Intersection(area, image.Area());
            if (copied.IsEmpty())
                continue;
            counts.presents++;
            counts.pixels_sent += uint64(copied.Width()) * uint64(copied.Height());
            for (int32 y = copied.top; y < copied.bottom; y++) {
                std::copy_n(
                    &surface.pixels[size_t(y) * size_t(surface.stride) + size_t(copied.left)],
                    copied.Width(),
                    &image.pixels[size_t(y) * size_t(image.width) + size_t(copied.left)]);
            }
        }
        if (!window->shown)
            return;
    }
    Snapshot();
}

void OffscreenBackend::Snapshot()
{
    if (snapshot_path.empty())
        return;
    std::lock_guard order(snapshot_mutex);
    std::vector<uint32> screen;
    int32 screen_width, screen_height;
    {
        std::lock_guard lock(mutex);
        screen_width = width;
        screen_height = height;
        Compose(&screen);
    }
    nelk::detail::PngFailure failure;
    status_t status = nelk::detail::WritePngFile(snapshot_path.c_str(), screen_width, screen_height,
        screen.data(), screen_width, nelk::detail::PngTarget::RegularFileOnly, 0, &failure);
    if (status == N_OK || snapshot_failure_said)
        return;
    snapshot_failure_said = true;
    if (status == N_BAD_TYPE) {
        std::fprintf(stderr,
            "%s: the offscreen snapshot %s is not written: it is %s, and only a regular file is "
            "replaced\n",
            nelk::detail::ProgramName(), snapshot_path.c_str(), failure.why.c_str());
    } else {
        std::fprintf(stderr, "%s: the offscreen snapshot %s is not written: %s\n",
            nelk::detail::ProgramName(), snapshot_path.c_str(), failure.why.c_str());
    }
}

DisplayCounts OffscreenBackend::Counts()
{
    std::lock_guard lock(mutex);
    return counts;
}

void OffscreenBackend::DestroyWindow(WindowHandle handle)
{
    std::lock_guard lock(mutex);
    windows.erase(handle);
    stacking.erase(std::remove(stacking.begin(), stacking.end(), handle), stacking.end());
    if (grab == handle)
        grab = 0;
    if (hovered == handle)
        hovered = 0;
}

void OffscreenBackend::Compose(std::vector<uint32>* pixels)
{
    pixels->assign(size_t(width) * size_t(height), 0xff000000u);
    for (WindowHandle handle : stacking) {
        const Window& window = windows.at(handle);
        if (!window.shown)
            continue;
        for (int32 y = std::max(window.y, 0); y < std::min(window.y + window.image.height, height);
             y++) {
            for (int32 x = std::max(window.x, 0);
                 x < std::min(window.x + window.image.width, width); x++) {
                (*pixels)[size_t(y) * size_t(width) + size_t(x)]
                    = window.image.pixels[size_t(y - window.y) * size_t(window.image.width)
                        + size_t(x - window.x)];
            }
        }
    }
}

WindowHandle OffscreenBackend::WindowAt(NPoint where)
{
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        Window& window = windows.at(*it);
        if (window.shown && window.type != N_TOOLTIP_WINDOW && where.x >= float(window.x)
            && where.y >= float(window.y) && where.x < float(window.x + window.image.width)
            && where.y < float(window.y + window.image.height))
            return *it;
    }
    return 0;
}

void OffscreenBackend::SetScreenSize(int32 new_width, int32 new_height)
{
    {
        std::lock_guard lock(mutex);
        if (new_width == width && new_height == height)
            return;
        width = new_width;
        height = new_height;
    }
    Snapshot();
    DeliverScreenChanged(NRect(0, 0, float(new_width - 1), float(new_height - 1)));
}

// The window under a press keeps the pointer until every button is let go, as on a real
// display; a window the pointer leaves hears that it left, then, or as the pointer moves.
void OffscreenBackend::Pointer(PointerKind kind, NPoint where, uint32 button)
{
    struct Report {
        uint64 token;
        PointerKind kind;
        NPoint where;
        uint32 buttons;
        uint32 button;
    };
    std::vector<Report> reports;
    {
        std::lock_guard lock(mutex);
        auto local = [&](WindowHandle handle) {
            Window* window = Find(handle);
            return NPoint(where.x - float(window->x), where.y - float(window->y));
        };
        auto report = [&](WindowHandle handle, PointerKind what, uint32 changed) {
            if (Find(handle))
                reports.push_back({ Find(handle)->token, what, local(handle), held, changed });
        };
        WindowHandle under = WindowAt(where);
        if (!grab && hovered != under) {
            report(hovered, PointerKind::Exited, 0);
            hovered = under;
        }
        WindowHandle target = grab ? grab : under;
        if (kind == PointerKind::Down) {
            held |= button;
            if (!grab)
                grab = under;
            report(target, kind, button);
        } else if (kind == PointerKind::Up) {
            held &= ~button;
            report(target, kind, button);
            if (held == 0 && grab) {
                if (grab != under)
                    report(grab, PointerKind::Exited, 0);
                grab = 0;
                hovered = under;
            }
        } else {
            report(target, kind, 0);
        }
    }
    for (const Report& each : reports)
        DeliverPointer(each.token, each.kind, each.where, each.buttons, each.button);
}

void OffscreenBackend::Wheel(NPoint where, float dx, float dy)
{
    uint64 token = 0;
    NPoint local;
    {
        std::lock_guard lock(mutex);
        Window* window = Find(grab ? grab : WindowAt(where));
        if (!window)
            return;
        token = window->token;
        local = NPoint(where.x - float(window->x), where.y - float(window->y));
    }
    DeliverWheel(token, local, dx, dy);
}

bool OffscreenBackend::WindowPlace(uint64 token, int32* x, int32* y, bool* shown)
{
    std::lock_guard lock(mutex);
    for (auto& [handle, window] : windows) {
        if (window.token == token) {
            *x = window.x;
            *y = window.y;
            *shown = window.shown;
            return true;
        }
    }
    return false;
}

bool OffscreenBackend::ReadWindow(
    uint64 token, int32* out_width, int32* out_height, std::vector<uint32>* pixels)
{
    std::lock_guard lock(mutex);
    for (auto& [handle, window] : windows) {
        if (window.token == token) {
            *out_width = window.image.width;
            *out_height = window.image.height;
            *pixels = window.image.pixels;
            return true;
        }
    }
    return false;
}

void OffscreenBackend::ReadScreen(int32* out_width, int32* out_height, std::vector<uint32>* pixels)
{
    std::lock_guard lock(mutex);
    *out_width = width;
    *out_height = height;
    Compose(pixels);
}

} // namespace nelk::display
