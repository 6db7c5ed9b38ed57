// The Wayland display: one connection (Wire), one reader thread, a table of windows.
//
// Window threads call the Backend operations; each takes the backend's lock, sends its
// requests through the wire and flushes. The reader alone reads and dispatches events: it
// sleeps in poll() on the connection beside an eventfd, dispatches with the lock held, and
// makes the Deliver calls that the listeners gathered only once it has let the lock go. It
// ends when the eventfd says the backend is closing or when the connection is lost, which it
// reports. Nothing here calls view code or takes a looper lock.
//
// This file and the wire are built into their own shared object, which the kit loads only
// when a Wayland display is asked for (Load.cpp), so that a program on X11 never loads
// libwayland-client.
#include "display/Instance.h"
#include "display/backend.h"
#include "display/wayland/MainScreen.h"
#include "display/wayland/Wire.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace nelk::display {

namespace {

using wayland::WindowImage;
using wayland::Wire;

class WaylandBackend final : public Backend, private wayland::Listener {
public:
    explicit WaylandBackend(std::unique_ptr<Wire> wire);
    ~WaylandBackend() override { Close(); }

    const char* Name() const override { return "wayland"; }
    NRect MainScreenFrame() override;

    WindowHandle CreateWindow(const WindowSpec& spec) override;
    void ShowWindow(WindowHandle window) override;
    void HideWindow(WindowHandle window) override;
    void MoveWindow(WindowHandle window, int32 x, int32 y) override;
    void ResizeWindow(WindowHandle window, int32 width, int32 height) override;
    void Present(WindowHandle window, const Surface& surface, PixelRect area) override;
    void DestroyWindow(WindowHandle window) override;
    void Close() override;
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
    struct Window {
        uint64 token = 0;
        std::unique_ptr<WindowImage> image;
    };

    // A Deliver call that the reader makes once it has let the lock go.
    struct Delivery {
        enum class Kind { Pointer, Expose, Close, Screen } kind = Kind::Pointer;
        uint64 token = 0;
        PointerKind pointer = PointerKind::Moved;
        NPoint where;
        uint32 buttons = 0;
        PixelRect area;
        NRect frame;
    };

    // Runs a request on the window, if it still exists, then flushes.
    template <typename Request> void WithWindow(WindowHandle handle, Request request);
    // After requests, with the lock held: flushes, and says whether the reader must be woken
    // (the socket was full, or the connection is lost).
    bool FlushLocked();
    void Poke();
    void ReadEvents();
    void Deliver(std::vector<Delivery>& deliveries);
    // True when the main screen is another output than before.
    bool ChooseMainScreen();

    // wayland::Listener, on the reader's thread with the lock held.
    void OutputsChanged() override;
    void Pointer(uint64 token, PointerKind kind, NPoint where, uint32 buttons) override;
    void Closed(uint64 token) override;
    void Exposed(uint64 token, PixelRect area) override;

    std::mutex mutex; // guards the wire, windows, screen_frame and gathered
    std::unique_ptr<Wire> wire;
    std::unordered_map<WindowHandle, Window> windows;
    WindowHandle next_handle = 1;
    NRect screen_frame;
    std::vector<Delivery> gathered;

    int wake_fd = -1;
    std::atomic<bool> closing { false };
    std::atomic<bool> lost { false };
    std::thread reader;
    bool closed = false;
    std::vector<int> instance_locks;
};

WaylandBackend::WaylandBackend(std::unique_ptr<Wire> opened)
    : wire(std::move(opened))
{
    wire->SetListener(this);
    ChooseMainScreen();
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // NOTE: the reader starts with every signal blocked, so that SIGINT and SIGTERM go to
    // the thread that waits for them, whenever the display was opened.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    reader = std::thread([this] {
        pthread_setname_np(pthread_self(), "wayland reader");
        ReadEvents();
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool WaylandBackend::ChooseMainScreen()
{
    auto areas = wire->OutputAreas();
    std::optional<size_t> main = wayland::ChooseMainOutput(areas);
    screen_frame = wayland::FrameOf(main ? areas[*main] : std::nullopt);
    return wire->SetMainOutput(main, screen_frame);
}

NRect WaylandBackend::MainScreenFrame()
{
    // The reader keeps it current: it chooses again whenever an output says done.
    std::lock_guard lock(mutex);
    return screen_frame;
}

bool WaylandBackend::FlushLocked()
{
    switch (wire->Flush()) {
    case Wire::Flushed::All:
        return false;
    case Wire::Flushed::Again:
        return true; // the reader sends the rest once the socket takes it
    case Wire::Flushed::Lost:
        lost = true;
        return true;
    }
    return false;
}

void WaylandBackend::Poke()
{
    uint64 one = 1;
    ssize_t written = write(wake_fd, &one, sizeof one);
    (void)written; // a full counter wakes the reader just as well
}

WindowHandle WaylandBackend::CreateWindow(const WindowSpec& spec)
{
    wayland::WindowPolicy policy = wayland::PolicyFor(spec.type, spec.flags, spec.workspaces);
    if (policy.role == wayland::Role::Refused)
        return 0;
    std::lock_guard lock(mutex);
    if (!wire)
        return 0;
    WindowHandle handle = next_handle++;
    windows[handle] = Window { spec.token, wire->CreateWindow(spec, policy) };
    // NOTE: nothing is flushed yet: what a window asks before it shows goes out with the show.
    return handle;
}

template <typename Request> void WaylandBackend::WithWindow(WindowHandle handle, Request request)
{
    bool poke;
    {
        std::lock_guard lock(mutex);
        auto found = windows.find(handle);
        if (found == windows.end() || !wire)
            return;
        request(*found->second.image);
        poke = FlushLocked();
    }
    if (poke)
        Poke();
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

void WaylandBackend::Present(WindowHandle window, const Surface& surface, PixelRect area)
{
    WithWindow(window, [&](WindowImage& image) { wire->Present(image, surface, area); });
}

void WaylandBackend::DestroyWindow(WindowHandle window)
{
    bool poke;
    {
        std::lock_guard lock(mutex);
        auto found = windows.find(window);
        if (found == windows.end() || !wire)
            return;
        wire->Destroy(*found->second.image);
        windows.erase(found);
        poke = FlushLocked();
    }
    if (poke)
        Poke();
}

void WaylandBackend::Close()
{
    if (closed)
        return;
    closed = true;
    closing = true;
    Poke();
    if (reader.joinable())
        reader.join();
    std::lock_guard lock(mutex);
    for (auto& [handle, window] : windows)
        wire->Destroy(*window.image);
    windows.clear();
    // The requests go out; the compositor lets every surface of a client go when its
    // connection ends, so nothing is waited for.
    if (!lost && !wire->IsLost())
        (void)wire->Flush();
    wire.reset();
    close(wake_fd);
    for (int descriptor : instance_locks)
        close(descriptor);
    instance_locks.clear();
}

void WaylandBackend::ReadEvents()
{
    std::vector<Delivery> deliveries;
    for (;;) {
        bool ok;
        {
            std::lock_guard lock(mutex);
            // NOTE: dispatched before every prepare, not only when it fails: a protocol error
            // waits in libwayland's queue of the display itself, which prepare_read does not
            // look at, and only a dispatch reports it.
            ok = wire->Dispatch();
            while (ok && !wire->PrepareRead())
                ok = wire->Dispatch();
            deliveries.swap(gathered);
        }
        Deliver(deliveries);
        if (!ok || lost) {
            if (ok)
                wire->CancelRead();
            DeliverConnectionLost();
            return;
        }
        // NOTE: every event read is dispatched, and a window thread that could not send all
        // its requests pokes: sleeping now loses nothing.
        Wire::Flushed flushed = wire->Flush();
        if (flushed == Wire::Flushed::Lost) {
            wire->CancelRead();
            DeliverConnectionLost();
            return;
        }
        bool must_flush = flushed == Wire::Flushed::Again;
        pollfd fds[2] = { { wire->Fd(), short(POLLIN | (must_flush ? POLLOUT : 0)), 0 },
            { wake_fd, POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            wire->CancelRead();
            DeliverConnectionLost();
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64 count;
            ssize_t got = read(wake_fd, &count, sizeof count);
            (void)got;
            if (closing) {
                wire->CancelRead();
                return;
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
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
            DeliverPointer(delivery.token, delivery.pointer, delivery.where, delivery.buttons);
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
        }
    }
    deliveries.clear();
}

void WaylandBackend::OutputsChanged()
{
    NRect before = screen_frame;
    // A surface stays on the output it was made for: when the main screen is another output,
    // each window is made again there (its old output may have gone, taking it along).
    if (ChooseMainScreen()) {
        for (auto& [handle, window] : windows)
            wire->Rehome(*window.image);
    }
    if (screen_frame == before)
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

void WaylandBackend::Pointer(uint64 token, PointerKind kind, NPoint where, uint32 buttons)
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
    gathered.push_back(delivery);
}

void WaylandBackend::Closed(uint64 token)
{
    Delivery delivery;
    delivery.kind = Delivery::Kind::Close;
    delivery.token = token;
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
    return new nelk::display::WaylandBackend(std::move(wire));
}
