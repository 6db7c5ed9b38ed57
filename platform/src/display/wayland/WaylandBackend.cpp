// The Wayland display: one connection (Wire), one reader thread, a table of windows
// (display/Connected.h).
//
// Window threads call the Backend operations; each takes the backend's lock, sends its
// requests through the wire and flushes. The reader alone reads and dispatches events: it
// dispatches with the lock held, and makes the Deliver calls that the listeners gathered only
// once it has let the lock go. It ends when the backend goes or when the connection is lost,
// which it reports. Nothing here calls view code or takes a looper lock.
//
// This file and the wire are built into their own shared object, which the kit loads only
// when a Wayland display is asked for (Load.cpp), so that a program on X11 never loads
// libwayland-client.
#include "display/Connected.h"
#include "display/Instance.h"
#include "display/wayland/MainScreen.h"
#include "display/wayland/StartupTrace.h"
#include "display/wayland/Wire.h"

#include <atomic>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

namespace nelk::display {

namespace {

using wayland::WindowImage;
using wayland::Wire;

class WaylandBackend final : public ConnectedBackend<WindowImage>, private wayland::Listener {
public:
    explicit WaylandBackend(std::unique_ptr<Wire> wire);
    ~WaylandBackend() override;

    const char* Name() const override { return "wayland"; }
    NRect MainScreenFrame() override;
    Scale MainScreenScale() override;

    WindowHandle CreateWindow(const WindowSpec& spec) override;
    void ShowWindow(WindowHandle window) override;
    void HideWindow(WindowHandle window) override;
    void MoveWindow(WindowHandle window, int32 x, int32 y) override;
    void ResizeWindow(WindowHandle window, int32 width, int32 height) override;
    void Present(
        WindowHandle window, const Surface& surface, const std::vector<PixelRect>& areas) override;
    DisplayCounts Counts() override;
    bool Sync(int timeout_ms) override;
    // A lock on a file named after the compositor's socket (display/Instance.h), held by
    // instance_lock until the backend closes.
    bool ClaimInstance(const char* signature, int64* holder) override
    {
        std::string path = WaylandLockPath(signature);
        int descriptor = path.empty() ? -2 : ClaimLockFile(path, holder);
        if (descriptor == -1)
            return false;
        *holder = 0;
        if (descriptor >= 0)
            instance_locks.push_back(descriptor);
        return true;
    }
    int64 InstanceHolder(const char* signature) override
    {
        std::string path = WaylandLockPath(signature);
        return path.empty() ? 0 : LockFileHolder(path);
    }

private:
    // A Deliver call that the reader makes once it has let the lock go.
    struct Delivery {
        enum class Kind { Pointer, Wheel, Expose, Close, Screen, Sync } kind = Kind::Pointer;
        uint64 token = 0;
        PointerKind pointer = PointerKind::Moved;
        NPoint where;
        uint32 buttons = 0;
        uint32 button = 0;
        float dx = 0;
        float dy = 0;
        PixelRect area;
        NRect frame;
        uint64 mark = 0;
    };

    // ConnectedBackend: flushes, and says whether the reader must be woken (the socket was
    // full, or the connection is lost).
    bool Send() override;
    void Forget(std::unique_ptr<WindowImage> image) override { wire->Destroy(std::move(image)); }
    void ReadEvents();
    void Deliver(std::vector<Delivery>& deliveries);
    // True when the main screen is another output than before.
    bool ChooseMainScreen();

    // wayland::Listener, on the reader's thread with the lock held.
    void OutputsChanged() override;
    void Pointer(
        uint64 token, PointerKind kind, NPoint where, uint32 buttons, uint32 button) override;
    void Wheel(uint64 token, NPoint where, float dx, float dy) override;
    void Closed(uint64 token) override;
    void Exposed(uint64 token, PixelRect area) override;
    void Answered(uint64 mark) override;

    // Under the lock, besides the wire and the windows:
    std::unique_ptr<Wire> wire;
    WindowHandle next_handle = 1;
    NRect screen_frame;
    Scale screen_scale;
    std::vector<Delivery> gathered;

    std::atomic<bool> lost { false };
    std::vector<int> instance_locks;
};

WaylandBackend::WaylandBackend(std::unique_ptr<Wire> opened)
    : wire(std::move(opened))
{
    wire->SetListener(this);
    ChooseMainScreen();
    reader.Start("wayland reader", [this] { ReadEvents(); });
}

WaylandBackend::~WaylandBackend()
{
    Shut();
    // The requests go out; the compositor lets every surface of a client go when its
    // connection ends, so nothing is waited for.
    std::lock_guard lock(mutex);
    if (!lost && !wire->IsLost())
        (void)wire->Flush();
    for (int descriptor : instance_locks)
        close(descriptor);
}

bool WaylandBackend::ChooseMainScreen()
{
    auto areas = wire->OutputAreas();
    std::optional<size_t> main = wayland::ChooseMainOutput(areas);
    screen_frame = wayland::FrameOf(main ? areas[*main] : std::nullopt);
    bool moved = wire->SetMainOutput(main, screen_frame);
    screen_scale = wire->MainScale();
    return moved;
}

NRect WaylandBackend::MainScreenFrame()
{
    // The reader keeps it current: it chooses again whenever an output says done.
    std::lock_guard lock(mutex);
    return screen_frame;
}

Scale WaylandBackend::MainScreenScale()
{
    std::lock_guard lock(mutex);
    return screen_scale;
}

bool WaylandBackend::Send()
{
    switch (wire->Flush()) {
    case Wire::Flushed::All:
        return false;
    case Wire::Flushed::Again:
        return true; // the reader sends the rest once the socket takes it
    case Wire::Flushed::Stalled:
        return false; // the reader waits for the socket already
    case Wire::Flushed::Lost:
        lost = true;
        return true;
    }
    return false;
}

WindowHandle WaylandBackend::CreateWindow(const WindowSpec& spec)
{
    wayland::WindowPolicy policy
        = wayland::PolicyFor(spec.type, spec.flags, spec.workspaces, spec.parent != 0);
    if (policy.role == wayland::Role::Refused)
        return 0;
    std::lock_guard lock(mutex);
    WindowImage* parent = nullptr;
    if (policy.role == wayland::Role::Popup) {
        auto found = windows.find(spec.parent);
        if (found == windows.end())
            return 0;
        parent = found->second.image.get();
    }
    WindowHandle handle = next_handle++;
    windows[handle] = Window { spec.token, wire->CreateWindow(spec, policy, parent) };
    // NOTE: nothing is flushed yet: what a window asks before it shows goes out with the show.
    return handle;
}

void WaylandBackend::ShowWindow(WindowHandle window)
{
    WithWindow(window, [&](WindowImage& image) { wire->Show(image); });
}

void WaylandBackend::HideWindow(WindowHandle window)
{
    WithWindow(window, [&](WindowImage& image) { wire->Hide(image); });
}

void WaylandBackend::MoveWindow(WindowHandle window, int32 x, int32 y)
{
    WithWindow(window, [&](WindowImage& image) { wire->Move(image, x, y); });
}

void WaylandBackend::ResizeWindow(WindowHandle window, int32 width, int32 height)
{
    WithWindow(window, [&](WindowImage& image) { wire->Resize(image, width, height); });
}

void WaylandBackend::Present(
    WindowHandle window, const Surface& surface, const std::vector<PixelRect>& areas)
{
    WithWindow(window, [&](WindowImage& image) { wire->Present(image, surface, areas); });
}

DisplayCounts WaylandBackend::Counts()
{
    std::lock_guard lock(mutex);
    Wire::Counts done = wire->Done();
    return { done.commits, done.damaged_pixels, done.pools, done.stalls };
}

bool WaylandBackend::Sync(int timeout_ms)
{
    uint64 mark;
    bool poke;
    {
        std::lock_guard lock(mutex);
        if (lost || !wire->Ask(sync_asked + 1))
            return false;
        mark = ++sync_asked;
        poke = Send();
    }
    if (poke)
        reader.Poke();
    return WaitForSync(mark, timeout_ms);
}

void WaylandBackend::ReadEvents()
{
    std::vector<Delivery> deliveries;
    for (;;) {
        bool ok;
        Wire::Flushed flushed = Wire::Flushed::Lost;
        {
            std::lock_guard lock(mutex);
            // NOTE: dispatched before every prepare, not only when it fails: a protocol error
            // waits in libwayland's queue of the display itself, which prepare_read does not
            // look at, and only a dispatch reports it.
            ok = wire->Dispatch();
            while (ok && !wire->PrepareRead())
                ok = wire->Dispatch();
            if (ok)
                flushed = wire->Drain();
            deliveries.swap(gathered);
        }
        Deliver(deliveries);
        if (!ok || lost || flushed == Wire::Flushed::Lost) {
            if (ok)
                wire->CancelRead();
            DeliverConnectionLost();
            return;
        }
        // NOTE: every event read is dispatched, what waited for the socket is sent or waits
        // for POLLOUT, and a window thread that could not send all its requests pokes:
        // sleeping now loses nothing.
        bool must_flush = flushed != Wire::Flushed::All;
        Reader::Woken woken = reader.Wait(wire->Fd(), short(POLLIN | (must_flush ? POLLOUT : 0)));
        if (woken.closing || woken.failed) {
            wire->CancelRead();
            if (woken.failed)
                DeliverConnectionLost();
            return;
        }
        if (woken.revents & (POLLIN | POLLERR | POLLHUP)) {
            if (!wire->ReadEvents()) {
                DeliverConnectionLost();
                return;
            }
        } else {
            wire->CancelRead();
        }
    }
}

void WaylandBackend::Deliver(std::vector<Delivery>& deliveries)
{
    for (const Delivery& delivery : deliveries) {
        switch (delivery.kind) {
        case Delivery::Kind::Pointer:
            DeliverPointer(delivery.token, delivery.pointer, delivery.where, delivery.buttons,
                delivery.button);
            break;
        case Delivery::Kind::Wheel:
            DeliverWheel(delivery.token, delivery.where, delivery.dx, delivery.dy);
            break;
        case Delivery::Kind::Expose:
            DeliverExpose(delivery.token, delivery.area);
            break;
        case Delivery::Kind::Close:
            DeliverCloseRequest(delivery.token);
            break;
        case Delivery::Kind::Screen:
            DeliverScreenChanged(delivery.frame);
            break;
        case Delivery::Kind::Sync:
            ReachSync(delivery.mark);
            break;
        }
    }
    deliveries.clear();
}

void WaylandBackend::OutputsChanged()
{
    NRect before = screen_frame;
    Scale scale_before = screen_scale;
    // A surface stays on the output it was made for: when the main screen is another output,
    // each window is made again there (its old output may have gone, taking it along).
    if (ChooseMainScreen()) {
        for (auto& [handle, window] : windows)
            wire->Rehome(*window.image);
    }
    // A new scale comes to the windows as a change of the screen: each draws all of itself
    // again at it.
    if (screen_frame == before && screen_scale == scale_before)
        return;
    // Windows keep their place on the screen: their margins are measured again from the
    // output's new edges.
    for (auto& [handle, window] : windows)
        wire->Move(*window.image, window.image->x, window.image->y);
    Delivery delivery;
    delivery.kind = Delivery::Kind::Screen;
    delivery.frame = screen_frame;
    gathered.push_back(delivery);
}

void WaylandBackend::Pointer(
    uint64 token, PointerKind kind, NPoint where, uint32 buttons, uint32 button)
{
    // Only the last of a run of motions over one window matters.
    if (kind == PointerKind::Moved && !gathered.empty()) {
        Delivery& last = gathered.back();
        if (last.kind == Delivery::Kind::Pointer && last.token == token
            && last.pointer == PointerKind::Moved) {
            last.where = where;
            last.buttons = buttons;
            return;
        }
    }
    Delivery delivery;
    delivery.kind = Delivery::Kind::Pointer;
    delivery.token = token;
    delivery.pointer = kind;
    delivery.where = where;
    delivery.buttons = buttons;
    delivery.button = button;
    gathered.push_back(delivery);
}

void WaylandBackend::Wheel(uint64 token, NPoint where, float dx, float dy)
{
    Delivery delivery;
    delivery.kind = Delivery::Kind::Wheel;
    delivery.token = token;
    delivery.where = where;
    delivery.dx = dx;
    delivery.dy = dy;
    gathered.push_back(delivery);
}

void WaylandBackend::Closed(uint64 token)
{
    Delivery delivery;
    delivery.kind = Delivery::Kind::Close;
    delivery.token = token;
    gathered.push_back(delivery);
}

void WaylandBackend::Answered(uint64 mark)
{
    Delivery delivery;
    delivery.kind = Delivery::Kind::Sync;
    delivery.mark = mark;
    gathered.push_back(delivery);
}

void WaylandBackend::Exposed(uint64 token, PixelRect area)
{
    Delivery delivery;
    delivery.kind = Delivery::Kind::Expose;
    delivery.token = token;
    delivery.area = area;
    gathered.push_back(delivery);
}

} // namespace

} // namespace nelk::display

// The shared object's one entry: the backend on the named compositor (null: WAYLAND_DISPLAY,
// else wayland-0), or null as Wire::Connect says.
extern "C" __attribute__((visibility("default"))) nelk::display::Backend* nelk_open_wayland(
    const char* name)
{
    std::unique_ptr<nelk::display::wayland::Wire> wire
        = nelk::display::wayland::Wire::Connect(name);
    if (!wire)
        return nullptr;
    wire->WatchFirstCommit(nelk::display::wayland::StartupTrace());
    return new nelk::display::WaylandBackend(std::move(wire));
}
