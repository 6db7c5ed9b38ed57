/*
 * Keeps a screen in memory: a framebuffer for each window, and a stacking order from which the
 * whole picture is composed anew for a snapshot or a read. One mutex guards the windows, the
 * screen's size and scale and the pointer's state. Calls that have something to report gather it
 * under that mutex and deliver it after letting go. Snapshot takes snapshot_mutex first and mutex
 * second, so its callers must have released mutex before they call it.
 */
#include "display/offscreen/OffscreenBackend.h"

#include "support/Png.h"
#include "support/Say.h"

#include <nelk/interface.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nelk::display {

namespace {

// NELK_OFFSCREEN_SCALE: a number from 1 to 8, whole or not (1.5), read to the nearest 120th;
// anything else is said once and leaves the scale 1.
Scale ScaleFromSetting(const char* setting)
{
    if (!setting || !*setting)
        return {};
    char* end = nullptr;
    double factor = std::strtod(setting, &end);
    // The end pointer must have moved and reached the end of the text, so "1.5x" is refused; NaN
    // fails the range test. 1.5 gives 180 units.
    if (end != setting && *end == '\0' && factor >= 1 && factor <= 8)
        return Scale::Of(std::lround(factor * Scale::unit));
    nelk::detail::Say("NELK_OFFSCREEN_SCALE=%s is no scale from 1 to 8; the scale is 1", setting);
    return {};
}

} // namespace

std::unique_ptr<Backend> OpenOffscreen()
{
    int32 width = 1024;
    int32 height = 768;
    if (const char* size = getenv("NELK_OFFSCREEN_SIZE")) {
        int w = 0, h = 0;
        // Both sides must lie between 1 and 16384; otherwise the size stays 1024 x 768 and nothing
        // is said.
        if (std::sscanf(size, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
            width = w;
            height = h;
        }
    }
    Scale scale = ScaleFromSetting(getenv("NELK_OFFSCREEN_SCALE"));
    const char* snapshot = getenv("NELK_OFFSCREEN_SNAPSHOT");
    return std::make_unique<OffscreenBackend>(width, height, scale, snapshot ? snapshot : "");
}

OffscreenBackend::OffscreenBackend(
    int32 width, int32 height, Scale scale, std::string snapshot_path)
    : width(width)
    , height(height)
    , scale(scale)
    , snapshot_path(std::move(snapshot_path))
{
}

NRect OffscreenBackend::Frame() const
{
    // The caller holds the mutex. Only logical pixels that fit whole count: at scale 1.5, 1024 x
    // 768 gives (0, 0, 681, 511), because logical pixel 682 would need device pixels 1023 and 1024
    // and the last one is 1023.
    return RectOf(scale.Inside({ 0, 0, width, height }));
}

NRect OffscreenBackend::MainScreenFrame()
{
    std::lock_guard lock(mutex);
    return Frame();
}

Scale OffscreenBackend::MainScreenScale()
{
    std::lock_guard lock(mutex);
    return scale;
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
    // The size is rounded as an edge is: at 1.5 a width of 101 becomes 152 device pixels. The
    // window is not in the stacking order yet; ShowWindow puts it there.
    window.image.Resize(scale.Edge(spec.width), scale.Edge(spec.height));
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
        // Taking the handle out first keeps it in the list once, so showing a window again raises
        // it to the top.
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
        // A hidden window keeps its new place, but the picture has not changed and needs no
        // snapshot.
        if (!window->shown)
            return;
    }
    Snapshot();
}

void OffscreenBackend::ResizeWindow(WindowHandle handle, int32 new_width, int32 new_height)
{
    std::lock_guard lock(mutex);
    // No snapshot is taken here: the image holds old pixels, with black where it grew, until the
    // next Present.
    if (Window* window = Find(handle))
        window->image.Resize(scale.Edge(new_width), scale.Edge(new_height));
}

void OffscreenBackend::Present(
    WindowHandle handle, const Surface& surface, const std::vector<PixelRect>& areas)
{
    {
        std::lock_guard lock(mutex);
        Window* window = Find(handle);
        if (!window)
            return;
        Framebuffer& image = window->image;
        // A window keeps its logical size when the scale changes, and presents the new
        // framebuffer: the display's copy takes its size.
        if (surface.width != image.width || surface.height != image.height)
            image.Resize(surface.width, surface.height);
        for (PixelRect area : areas) {
            // Cutting the area to the image keeps the copy below within its rows; an area wholly
            // outside is neither copied nor counted.
            PixelRect copied = Intersection(area, image.Area());
            if (copied.IsEmpty())
                continue;
            counts.presents++;
            // Each area counts by itself, so pixels shared by two overlapping areas count twice. A
            // 10 x 5 area adds 50.
            counts.pixels_sent += uint64(copied.Width()) * uint64(copied.Height());
            for (int32 y = copied.top; y < copied.bottom; y++) {
                // Rows are copied one at a time because the surface's stride may be larger than
                // its width, while the image's rows lie end to end.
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
    // Held from composing until the file is written, so that two threads cannot write their
    // pictures in the wrong order and leave the older one in the file. It also guards
    // snapshot_failure_said.
    std::lock_guard order(snapshot_mutex);
    std::vector<uint32> screen;
    int32 screen_width, screen_height;
    {
        // The mutex is held only while the picture and its size are taken together; the slow
        // writing of the file does not hold up the other calls.
        std::lock_guard lock(mutex);
        screen_width = width;
        screen_height = height;
        Compose(&screen);
    }
    nelk::detail::PngFailure failure;
    status_t status = nelk::detail::WritePngFile(snapshot_path.c_str(), screen_width, screen_height,
        screen.data(), screen_width, nelk::detail::PngTarget::RegularFileOnly, 0, &failure);
    // Only the first failure is said, since a snapshot may follow every Present; later ones are
    // still tried.
    if (status == N_OK || snapshot_failure_said)
        return;
    snapshot_failure_said = true;
    if (status == N_BAD_TYPE) {
        nelk::detail::Say("the offscreen snapshot %s is not written: it is %s, and only a regular "
                          "file is replaced",
            snapshot_path.c_str(), failure.why.c_str());
    } else {
        nelk::detail::Say("the offscreen snapshot %s is not written: %s", snapshot_path.c_str(),
            failure.why.c_str());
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
    // The handle must leave the stacking order together with the map: Compose and WindowAt look
    // handles up with at(), which throws for a missing one.
    stacking.erase(std::remove(stacking.begin(), stacking.end(), handle), stacking.end());
    // Without this a window destroyed under a press would keep the grab, and later events would go
    // to a handle that finds nothing.
    if (grab == handle)
        grab = 0;
    if (hovered == handle)
        hovered = 0;
}

void OffscreenBackend::Compose(std::vector<uint32>* pixels)
{
    // The caller holds the mutex. The screen starts opaque black and the windows are copied over
    // it from the bottom up, without blending, so the topmost one wins.
    pixels->assign(size_t(width) * size_t(height), 0xff000000u);
    for (WindowHandle handle : stacking) {
        const Window& window = windows.at(handle);
        if (!window.shown)
            continue;
        int32 left = DeviceX(window);
        int32 top = DeviceY(window);
        for (int32 y = std::max(top, 0); y < std::min(top + window.image.height, height); y++) {
            // The bounds clip the window to the screen: with left at -10 and a width of 50, x runs
            // from 0 to 39 and reads the window's columns 10 to 49.
            for (int32 x = std::max(left, 0); x < std::min(left + window.image.width, width); x++) {
                (*pixels)[size_t(y) * size_t(width) + size_t(x)]
                    = window.image
                          .pixels[size_t(y - top) * size_t(window.image.width) + size_t(x - left)];
            }
        }
    }
}

WindowHandle OffscreenBackend::WindowAt(NPoint where)
{
    // Searches from the top down, with the mutex held by the caller. Tooltips are passed over, so
    // the pointer reaches the window beneath. Right and bottom edges are exclusive: a window at
    // 100 with width 50 ends before 150. 0 means no window.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        Window& window = windows.at(*it);
        float left = float(DeviceX(window));
        float top = float(DeviceY(window));
        if (window.shown && window.type != N_TOOLTIP_WINDOW && where.x >= left && where.y >= top
            && where.x < left + float(window.image.width)
            && where.y < top + float(window.image.height))
            return *it;
    }
    return 0;
}

void OffscreenBackend::SetScreenSize(int32 new_width, int32 new_height)
{
    NRect frame;
    {
        std::lock_guard lock(mutex);
        // An unchanged size brings no notice and no snapshot.
        if (new_width == width && new_height == height)
            return;
        width = new_width;
        height = new_height;
        frame = Frame();
    }
    Snapshot();
    DeliverScreenChanged(frame);
}

void OffscreenBackend::SetScreenScale(Scale new_scale)
{
    NRect frame;
    {
        std::lock_guard lock(mutex);
        if (new_scale == scale)
            return;
        scale = new_scale;
        frame = Frame();
    }
    // NOTE: the windows draw at the new scale once they have the notice; until then the
    // screen shows what they presented at the old one, at their new places.
    Snapshot();
    DeliverScreenChanged(frame);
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
    // Filled under the mutex in the order the windows must hear of things, and delivered once it
    // is released.
    std::vector<Report> reports;
    {
        std::lock_guard lock(mutex);
        auto local = [&](WindowHandle handle) {
            Window* window = Find(handle);
            return NPoint(where.x - float(DeviceX(*window)), where.y - float(DeviceY(*window)));
        };
        // Takes the buttons from held as it stands at the call, so held must be updated before a
        // press or release is reported. Handle 0 or a window that has gone reports nothing.
        auto report = [&](WindowHandle handle, PointerKind what, uint32 changed) {
            if (Find(handle))
                reports.push_back({ Find(handle)->token, what, local(handle), held, changed });
        };
        WindowHandle under = WindowAt(where);
        // With no grab, the window that was left hears so before the new one gets this event.
        // During a grab hovered is left alone until the last release.
        if (!grab && hovered != under) {
            report(hovered, PointerKind::Exited, 0);
            hovered = under;
        }
        WindowHandle target = grab ? grab : under;
        if (kind == PointerKind::Down) {
            held |= button;
            // A second button pressed during a drag leaves the first one's grab in place. A press
            // over no window sets no grab.
            if (!grab)
                grab = under;
            report(target, kind, button);
        } else if (kind == PointerKind::Up) {
            held &= ~button;
            report(target, kind, button);
            // Press in A, drag over B and let go: A gets Up with no buttons held, then Exited, and
            // B becomes the hovered window without a report of its own.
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
        // The wheel follows a grab as the pointer does, but changes neither the grab nor the
        // hovered window.
        Window* window = Find(grab ? grab : WindowAt(where));
        if (!window)
            return;
        token = window->token;
        local = NPoint(where.x - float(DeviceX(*window)), where.y - float(DeviceY(*window)));
    }
    DeliverWheel(token, local, dx, dy);
}

bool OffscreenBackend::WindowPlace(uint64 token, int32* x, int32* y, bool* shown)
{
    std::lock_guard lock(mutex);
    // Tests know a window by its looper's token and not by its handle, hence the search through
    // the map. The place is in device pixels, and nothing is written when the token is unknown.
    for (auto& [handle, window] : windows) {
        if (window.token == token) {
            *x = DeviceX(window);
            *y = DeviceY(window);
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
    // Hands out a copy of what the window last presented, whether it is shown or not and whatever
    // covers it.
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
    // Composed under the same lock that read the size, so the pixels match it. No snapshot path is
    // needed for this.
    Compose(pixels);
}

} // namespace nelk::display
