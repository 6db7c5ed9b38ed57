// The X11 display: one connection (Wire), one reader thread, a table of windows
// (display/Connected.h).
//
// Window threads call the Backend operations; each takes the backend's lock, sends its
// requests through the wire and flushes. The reader alone handles events: it turns them into
// Deliver calls without holding the lock, and ends when the backend goes or when the
// connection breaks. Nothing here calls view code or takes a looper lock.
#include "display/Connected.h"
#include "display/Instance.h"
#include "display/x11/MainScreen.h"
#include "display/x11/Scale.h"
#include "display/x11/Wire.h"

#include <nelk/interface.h>

#include <csignal>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <unordered_map>
#include <utility>

namespace nelk::display {

namespace {

using x11::Reply;
using x11::WindowImage;
using x11::Wire;

// How long a manager is given to answer a map request, and how often it is asked again.
constexpr int map_answer_ms = 500;
constexpr int most_maps_again = 10;

uint32 ButtonsHeld(uint16 state)
{
    uint32 buttons = 0;
    if (state & XCB_BUTTON_MASK_1)
        buttons |= N_PRIMARY_MOUSE_BUTTON;
    if (state & XCB_BUTTON_MASK_2)
        buttons |= N_TERTIARY_MOUSE_BUTTON;
    if (state & XCB_BUTTON_MASK_3)
        buttons |= N_SECONDARY_MOUSE_BUTTON;
    return buttons;
}

// 0 for the wheel and the extra buttons (8, 9: back and forward), which are no buttons here.
uint32 ButtonOf(xcb_button_t detail)
{
    switch (detail) {
    case 1:
        return N_PRIMARY_MOUSE_BUTTON;
    case 2:
        return N_TERTIARY_MOUSE_BUTTON;
    case 3:
        return N_SECONDARY_MOUSE_BUTTON;
    default:
        return 0;
    }
}

// Buttons 4 to 7 are the wheel's notches: up, down, left, right. Each press is a step; the
// release that follows says nothing more. False for every other button.
bool WheelStep(xcb_button_t detail, float* dx, float* dy)
{
    *dx = 0;
    *dy = 0;
    switch (detail) {
    case 4:
        *dy = -1;
        return true;
    case 5:
        *dy = 1;
        return true;
    case 6:
        *dx = -1;
        return true;
    case 7:
        *dx = 1;
        return true;
    default:
        return false;
    }
}

class X11Backend final : public ConnectedBackend<WindowImage> {
public:
    explicit X11Backend(std::unique_ptr<Wire> wire);
    ~X11Backend() override;

    const char* Name() const override { return "x11"; }
    NRect MainScreenFrame() override;
    NRect MainScreenUsableFrame() override;
    std::optional<PixelRect> WindowPlacement(WindowHandle window) override;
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
    bool ClaimInstance(const char* signature, int64* holder) override;
    int64 InstanceHolder(const char* signature) override;

private:
    // The process that a claim's owner window names, or -1 when it runs elsewhere or says none.
    int64 ProcessOf(xcb_window_t owner);
    // What the reader gathers over one batch of events.
    struct Pending {
        std::unordered_map<xcb_window_t, PixelRect> exposed; // until the count reaches 0
        std::optional<std::pair<uint64, NPoint>> motion;
        uint32 motion_buttons = 0;
        bool screen_changed = false;
        uint32 desktop_changes = 0; // Wire::DesktopChange's, of windows not the kit's
    };

    // ConnectedBackend: flushes, then moves the events that libxcb read meanwhile to the
    // reader's hand-over queue; true when there were any.
    bool Send() override;
    // NOTE: what is done to a window not yet mapped waits in the buffer and goes out with the
    // map: a window laid out ten times before it shows costs one write.
    bool Holds(const WindowImage& image) const override { return !image.mapped; }
    void Forget(std::unique_ptr<WindowImage> image) override { wire->Destroy(*image); }
    // The next event for the reader: handed-over ones first, which libxcb read earlier.
    Reply<xcb_generic_event_t> NextEvent();

    void ReadEvents();
    void Handle(const xcb_generic_event_t* event, Pending& pending);
    void DeliverMotion(Pending& pending);
    void CheckScreen();
    // How long the reader may sleep before it maps again a window whose map no manager has
    // answered (-1: no such window), and that map.
    int UnansweredMaps();
    void MapUnansweredAgain();
    // The desktop has changed as the pending changes say: a new window manager is given the
    // kit's windows again, a new work area docks them again, and windows mapped or restacked
    // over them have them raised again.
    void FollowDesktop(uint32 changes);
    // With the lock held: reads the screen (or only the desktop), chooses the main screen
    // and its usable part; true when either changed.
    bool ReadLayout(bool screen);
    // The kit's own windows, with the lock held.
    std::vector<xcb_window_t> OwnWindows() const;
    std::optional<uint64> TokenOf(xcb_window_t window);
    // Whether an exposure of the window, made at this request, is one its first picture
    // after a map covers already.
    bool AlreadyShown(xcb_window_t window, uint32 sequence);
    void StartReader();
    // With the lock held: the first look at the screen, read once it is first wanted.
    void TakeFirstLook();
    // With the lock held: the scale from the user's settings, read with the first look, and
    // the logical frame of a frame of device pixels at it.
    void TakeScaleLook();
    NRect LogicalFrame(NRect device) const;

    // Under the lock, besides the wire and the windows:
    std::unique_ptr<Wire> wire;
    // Device pixels, as the server has them; the kit hears of them at the scale (LogicalFrame).
    NRect screen_frame;
    NRect usable_frame;
    std::optional<x11::ScreenQuery> first_look;
    std::optional<xcb_get_property_cookie_t> resources_look;
    Scale scale;
    std::deque<Reply<xcb_generic_event_t>> handed_over;
    bool reading = false; // the reader has started
    uint64 sync_drained = 0; // the last Sync mark before the reader found no event left

    std::once_flag reader_started;
};

X11Backend::X11Backend(std::unique_ptr<Wire> opened)
    : wire(std::move(opened))
{
    // NOTE: the replies to the first look are read when the screen is first wanted, or when
    // the reader starts: until then the program goes on while the server answers.
    first_look = wire->AskScreen();
    resources_look = wire->AskResources();
}

X11Backend::~X11Backend()
{
    Shut();
    std::lock_guard lock(mutex);
    wire->Flush();
}

// NOTE: the reader starts once the first window is mapped: until then nothing it could read
// matters, and a program shows its first window without waiting for a thread to start. What
// the server sent meanwhile waits in the socket and in the hand-over queue.
void X11Backend::StartReader()
{
    std::call_once(reader_started, [this] {
        // The reader takes the screen's changes from the first look on.
        {
            std::lock_guard lock(mutex);
            TakeFirstLook();
            reading = true;
        }
        reader.Start("x11 reader", [this] { ReadEvents(); });
    });
}

void X11Backend::TakeFirstLook()
{
    if (!first_look)
        return;
    x11::ScreenLayout layout = wire->ReadScreen(std::move(*first_look));
    first_look.reset();
    TakeScaleLook();
    screen_frame = x11::ChooseMainScreen(
        layout.monitors, layout.outputs, layout.root_width, layout.root_height);
    ReadLayout(false);
}

void X11Backend::TakeScaleLook()
{
    if (!resources_look)
        return;
    std::string resources = wire->ReadResources(*resources_look);
    resources_look.reset();
    scale = x11::ScaleFromSettings(getenv("GDK_SCALE"), resources);
}

NRect X11Backend::LogicalFrame(NRect device) const
{
    if (scale.IsOne())
        return device;
    // The frame's coordinates are whole: ChooseMainScreen makes them of the server's.
    return RectOf(scale.Inside({ int32(device.left), int32(device.top), int32(device.right) + 1,
        int32(device.bottom) + 1 }));
}

std::vector<xcb_window_t> X11Backend::OwnWindows() const
{
    std::vector<xcb_window_t> own;
    for (auto& [handle, window] : windows)
        own.push_back(window.image->window);
    return own;
}

bool X11Backend::ReadLayout(bool screen)
{
    NRect frame = screen_frame;
    if (screen) {
        x11::ScreenLayout layout = wire->ReadScreen(wire->AskScreen());
        frame = x11::ChooseMainScreen(
            layout.monitors, layout.outputs, layout.root_width, layout.root_height);
    }
    std::vector<xcb_window_t> own = OwnWindows();
    Wire::Desktop desktop = wire->ReadDesktop(own);
    // The frame is whole pixels: its inclusive right and bottom are the last pixel's.
    PixelRect pixels { int32(frame.left), int32(frame.top), int32(frame.right) + 1,
        int32(frame.bottom) + 1 };
    NRect usable = RectOf(x11::UsableArea(
        pixels, desktop.root_width, desktop.root_height, desktop.struts, desktop.workarea));
    bool changed = frame != screen_frame || usable != usable_frame;
    screen_frame = frame;
    usable_frame = usable;
    return changed;
}

NRect X11Backend::MainScreenFrame()
{
    // The reader keeps it current: it asks the server again on every screen-change notice.
    std::lock_guard lock(mutex);
    TakeFirstLook();
    return LogicalFrame(screen_frame);
}

Scale X11Backend::MainScreenScale()
{
    std::lock_guard lock(mutex);
    TakeFirstLook();
    return scale;
}

NRect X11Backend::MainScreenUsableFrame()
{
    // The same, on every change of the struts, the work area or the window manager.
    std::lock_guard lock(mutex);
    TakeFirstLook();
    return LogicalFrame(usable_frame);
}

std::optional<PixelRect> X11Backend::WindowPlacement(WindowHandle handle)
{
    std::lock_guard lock(mutex);
    auto found = windows.find(handle);
    if (found == windows.end())
        return std::nullopt;
    // The kit hears of it in logical pixels, at the scale.
    std::optional<PixelRect> placed = found->second.image->placed;
    if (placed)
        placed = scale.Logical(*placed);
    return placed;
}

bool X11Backend::Send()
{
    wire->Flush();
    bool any = false;
    while (Reply<xcb_generic_event_t> event = wire->NextQueuedEvent()) {
        handed_over.push_back(std::move(event));
        any = true;
    }
    return any;
}

Reply<xcb_generic_event_t> X11Backend::NextEvent()
{
    // NOTE: under the lock, so that the hand-over and libxcb's queue are taken from in the
    // order libxcb read them.
    std::lock_guard lock(mutex);
    if (!handed_over.empty()) {
        Reply<xcb_generic_event_t> event = std::move(handed_over.front());
        handed_over.pop_front();
        return event;
    }
    Reply<xcb_generic_event_t> event = wire->NextEvent();
    if (!event)
        sync_drained = sync_asked;
    return event;
}

bool X11Backend::Sync(int timeout_ms)
{
    xcb_get_input_focus_cookie_t cookie;
    {
        std::lock_guard lock(mutex);
        if (wire->HasError())
            return false;
        cookie = wire->AskAnswer();
        wire->Flush();
    }
    // NOTE: the answer is awaited without the lock, as libxcb allows; the events that libxcb
    // read before it are handed to the reader with the mark.
    bool answered = wire->ReadAnswer(cookie);
    uint64 mark;
    bool running;
    {
        std::lock_guard lock(mutex);
        Send();
        mark = ++sync_asked;
        running = reading;
    }
    if (!running)
        return answered; // no window has shown: nothing that came is for anyone
    reader.Poke();
    return answered && WaitForSync(mark, timeout_ms);
}

WindowHandle X11Backend::CreateWindow(const WindowSpec& spec)
{
    WindowHandle handle;
    bool handed;
    {
        std::lock_guard lock(mutex);
        // The window manager is known before the first window is made for it, and the scale
        // the server has the window's place and size at, in device pixels.
        TakeFirstLook();
        WindowSpec device = spec;
        device.x = scale.Edge(spec.x);
        device.y = scale.Edge(spec.y);
        device.width = scale.Edge(spec.width);
        device.height = scale.Edge(spec.height);
        auto image = std::make_unique<WindowImage>(wire->CreateWindow(device));
        handle = image->window;
        windows[handle] = Window { spec.token, std::move(image) };
        handed = Send();
    }
    if (handed)
        reader.Poke();
    return handle;
}

void X11Backend::ShowWindow(WindowHandle window)
{
    WithWindow(window, [&](WindowImage& image) {
        wire->Map(image);
        image.mapped = true;
        image.awaiting_exposure = true;
        image.shown_whole = 0;
    });
    StartReader();
}

void X11Backend::HideWindow(WindowHandle window)
{
    WithWindow(window, [&](WindowImage& image) {
        wire->Unmap(image);
        image.mapped = false;
    });
}

void X11Backend::MoveWindow(WindowHandle window, int32 x, int32 y)
{
    WithWindow(
        window, [&](WindowImage& image) { wire->Move(image, scale.Edge(x), scale.Edge(y)); });
}

void X11Backend::ResizeWindow(WindowHandle window, int32 width, int32 height)
{
    WithWindow(window,
        [&](WindowImage& image) { wire->Resize(image, scale.Edge(width), scale.Edge(height)); });
}

void X11Backend::Present(
    WindowHandle window, const Surface& surface, const std::vector<PixelRect>& areas)
{
    WithWindow(window, [&](WindowImage& image) {
        for (PixelRect area : areas) {
            wire->Present(image, surface, area);
            if (image.awaiting_exposure && !image.shown_whole && area.left <= 0 && area.top <= 0
                && area.right >= image.width && area.bottom >= image.height)
                image.shown_whole = image.last_put;
        }
    });
}

DisplayCounts X11Backend::Counts()
{
    std::lock_guard lock(mutex);
    DisplayCounts counts;
    counts.presents = wire->Done().presents;
    counts.pixels_sent = wire->Done().pixels;
    return counts;
}

std::optional<uint64> X11Backend::TokenOf(xcb_window_t window)
{
    std::lock_guard lock(mutex);
    auto found = windows.find(window);
    if (found == windows.end())
        return std::nullopt;
    return found->second.token;
}

// NOTE: a window is shown whole right after it is mapped. Without a window manager the server
// makes the first exposure as it maps the window, before that picture comes, and the picture
// covers it: presenting again would send the first frame twice. With one, the window becomes
// visible later, and so does its exposure, which must be answered. The event's sequence tells
// the two apart: the last of this client's requests the server had handled when it made it.
bool X11Backend::AlreadyShown(xcb_window_t window, uint32 sequence)
{
    std::lock_guard lock(mutex);
    auto found = windows.find(window);
    if (found == windows.end() || !found->second.image->awaiting_exposure)
        return false;
    WindowImage& image = *found->second.image;
    image.awaiting_exposure = false;
    // NOTE: an exposure read before the first picture was even sent is one the server made
    // before it too, and that picture, of the whole window, is still to come.
    return image.shown_whole == 0 || int32(sequence - image.shown_whole) < 0;
}

void X11Backend::ReadEvents()
{
    Pending pending;
    for (;;) {
        while (Reply<xcb_generic_event_t> event = NextEvent())
            Handle(event.get(), pending);
        DeliverMotion(pending);
        if (pending.screen_changed) {
            pending.screen_changed = false;
            pending.desktop_changes &= ~Wire::work_area_changed;
            CheckScreen();
            continue; // its round trips may have queued events
        }
        if (pending.desktop_changes) {
            uint32 changes = std::exchange(pending.desktop_changes, 0);
            FollowDesktop(changes);
            continue;
        }
        if (wire->HasError()) {
            DeliverConnectionLost();
            return;
        }
        {
            std::lock_guard lock(mutex);
            ReachSync(sync_drained);
        }
        // NOTE: everything libxcb had queued is handled, and an event it reads later on a
        // window thread comes with a poke: sleeping until the socket or the eventfd wakes us
        // loses no event. Only a map request that a manager has not answered yet sets a
        // bound on the sleep.
        Reader::Woken woken = reader.Wait(wire->Fd(), POLLIN, UnansweredMaps());
        if (!woken.closing && !woken.failed && !woken.revents)
            MapUnansweredAgain();
        if (woken.closing)
            return;
        if (woken.failed) {
            DeliverConnectionLost();
            return;
        }
    }
}

// NOTE: a manager that is still starting may drop a map request (openbox 3.6 did, for a
// window mapped right after it had set its check window): a window that the server has not
// said is mapped, under a manager, is mapped again after a while, a few times. So is one
// withdrawn for a new manager that the old one never let go.
int X11Backend::UnansweredMaps()
{
    std::lock_guard lock(mutex);
    if (wire->CurrentManager() == x11::Manager::None)
        return -1;
    for (auto& [handle, window] : windows) {
        const WindowImage& image = *window.image;
        if (image.mapped && !image.seen_mapped && image.maps_again < most_maps_again)
            return map_answer_ms;
    }
    return -1;
}

void X11Backend::MapUnansweredAgain()
{
    bool poke;
    {
        std::lock_guard lock(mutex);
        for (auto& [handle, window] : windows) {
            WindowImage& image = *window.image;
            if (image.mapped && !image.seen_mapped && image.maps_again < most_maps_again) {
                image.maps_again++;
                image.readoption = x11::Readoption::None;
                wire->MapAgain(image);
            }
        }
        poke = Send();
    }
    if (poke)
        reader.Poke();
}

void X11Backend::DeliverMotion(Pending& pending)
{
    if (!pending.motion)
        return;
    DeliverPointer(
        pending.motion->first, PointerKind::Moved, pending.motion->second, pending.motion_buttons);
    pending.motion.reset();
}

void X11Backend::Handle(const xcb_generic_event_t* event, Pending& pending)
{
    if (wire->IsScreenChange(event)) {
        pending.screen_changed = true;
        return;
    }
    xcb_window_t which = XCB_NONE;
    if (uint32 changes = wire->DesktopChange(event, &which)) {
        bool poke = false;
        {
            std::lock_guard lock(mutex);
            auto own = windows.find(which);
            uint8 type = event->response_type & 0x7f;
            if (own == windows.end()) {
                pending.desktop_changes |= changes & ~Wire::placement_changed;
            } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY) {
                own->second.image->seen_mapped = type == XCB_MAP_NOTIFY;
            } else if (changes & Wire::placement_changed) {
                // What the window manager did with one of the kit's windows; a window that is
                // not where the kit wants it is asked for again.
                if (wire->FollowPlacement(*own->second.image, event))
                    poke = Send();
            }
        }
        if (poke)
            reader.Poke();
        return;
    }
    switch (event->response_type & 0x7f) {
    case XCB_EXPOSE: {
        auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
        PixelRect area { expose->x, expose->y, expose->x + expose->width,
            expose->y + expose->height };
        PixelRect& gathered = pending.exposed[expose->window];
        gathered = Union(gathered, area);
        if (expose->count != 0)
            return;
        PixelRect whole = gathered;
        pending.exposed.erase(expose->window);
        auto token = TokenOf(expose->window);
        if (token && !AlreadyShown(expose->window, event->full_sequence))
            DeliverExpose(*token, whole);
        return;
    }
    case XCB_MOTION_NOTIFY: {
        auto* motion = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
        auto token = TokenOf(motion->event);
        if (!token)
            return;
        // Only the last of a run of motions on one window matters.
        if (pending.motion && pending.motion->first != *token)
            DeliverMotion(pending);
        pending.motion = std::make_pair(*token, NPoint(motion->event_x, motion->event_y));
        pending.motion_buttons = ButtonsHeld(motion->state);
        return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        auto* button = reinterpret_cast<const xcb_button_press_event_t*>(event);
        bool down = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
        uint32 which = ButtonOf(button->detail);
        float dx, dy;
        bool wheel = WheelStep(button->detail, &dx, &dy);
        if (!which && !wheel)
            return;
        auto token = TokenOf(button->event);
        if (!token || (wheel && !down))
            return;
        DeliverMotion(pending);
        NPoint where(button->event_x, button->event_y);
        if (wheel) {
            DeliverWheel(*token, where, dx, dy);
            return;
        }
        // The state is the buttons held before this event.
        uint32 held
            = down ? ButtonsHeld(button->state) | which : ButtonsHeld(button->state) & ~which;
        DeliverPointer(*token, down ? PointerKind::Down : PointerKind::Up, where, held, which);
        return;
    }
    case XCB_LEAVE_NOTIFY: {
        auto* leave = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
        // NOTE: a press that began in the window and ends outside it is followed by a leave
        // of mode Ungrab. The pointer had left already, with a leave of mode Normal that the
        // pressed view was told of while it held the pointer, and the view has had its
        // release: this one would only tell the window a second time, so it goes. A leave of
        // mode Grab (another client took the pointer) is passed on: no motion reaches the
        // window until that grab ends. Kit windows have no child windows, but a pointer that
        // goes into one (detail Inferior) has not left.
        if (leave->mode == XCB_NOTIFY_MODE_UNGRAB || leave->detail == XCB_NOTIFY_DETAIL_INFERIOR)
            return;
        auto token = TokenOf(leave->event);
        if (!token)
            return;
        DeliverMotion(pending);
        DeliverPointer(*token, PointerKind::Exited, NPoint(leave->event_x, leave->event_y),
            ButtonsHeld(leave->state));
        return;
    }
    case XCB_CLIENT_MESSAGE: {
        auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (!wire->IsDeleteRequest(message))
            return;
        if (auto token = TokenOf(message->window))
            DeliverCloseRequest(*token);
        return;
    }
    default:
        // Errors of requests that raced a destroyed window, and notices nobody asked for.
        return;
    }
}

void X11Backend::CheckScreen()
{
    NRect frame;
    {
        std::lock_guard lock(mutex);
        // RandR sends several notices for one change, and some for changes that leave the
        // main screen as it was.
        if (!ReadLayout(true))
            return;
        frame = LogicalFrame(screen_frame);
    }
    DeliverScreenChanged(frame);
}

void X11Backend::FollowDesktop(uint32 changes)
{
    std::optional<NRect> changed;
    bool poke = false;
    {
        std::lock_guard lock(mutex);
        x11::Manager before = wire->CurrentManager();
        if ((changes & (Wire::manager_changed | Wire::work_area_changed)) && ReadLayout(false))
            changed = LogicalFrame(screen_frame);
        x11::Manager now = wire->CurrentManager();
        for (auto& [handle, window] : windows) {
            WindowImage& image = *window.image;
            // NOTE: a new manager, or the same one started again, takes the windows as it
            // finds them; each is told again what it is.
            if ((changes & Wire::manager_changed) || now != before)
                wire->Readopt(image, now);
            else if ((changes & Wire::mapped_over)
                || ((changes & (Wire::mapped_unmanaged | Wire::restacked))
                    && image.policy.keep_on_top))
                // NOTE: a window kept on top by the kit does not answer another
                // override-redirect window's restacking, which would be a peer doing the same:
                // the two would raise each other for ever.
                wire->Raise(image);
        }
        poke = Send();
    }
    if (poke)
        reader.Poke();
    if (changed)
        DeliverScreenChanged(*changed);
}

} // namespace

bool X11Backend::ClaimInstance(const char* signature, int64* holder)
{
    std::lock_guard lock(mutex);
    // NOTE: a program that has just ended (a restart) holds the selection until the server has
    // read the end of its connection, which may come after a new program asks. A holder of
    // this host whose process is gone is waited for, a little.
    for (int tries = 0;; tries++) {
        xcb_window_t owner = XCB_NONE;
        if (wire->ClaimSelection(InstanceName(signature).c_str(), &owner)) {
            *holder = 0;
            return true;
        }
        *holder = ProcessOf(owner);
        bool gone = *holder > 0 && kill(pid_t(*holder), 0) != 0 && errno == ESRCH;
        if (!gone || tries == 100)
            return false;
        poll(nullptr, 0, 10);
    }
}

int64 X11Backend::InstanceHolder(const char* signature)
{
    std::lock_guard lock(mutex);
    xcb_window_t owner = wire->SelectionOwner(InstanceName(signature).c_str());
    return owner == XCB_NONE ? 0 : ProcessOf(owner);
}

int64 X11Backend::ProcessOf(xcb_window_t owner)
{
    uint32 pid = 0;
    std::string host;
    if (!wire->OwnerProcess(owner, &pid, &host) || pid == 0)
        return -1;
    // A pid is this machine's only when the owner runs on this host.
    char ours[256] = {};
    if (gethostname(ours, sizeof ours - 1) != 0 || host != ours)
        return -1;
    return int64(pid);
}

std::unique_ptr<Backend> OpenX11(const char* display_name)
{
    // A server that goes away turns the next write on its socket into SIGPIPE, which would end
    // the process before the reader could report the lost connection.
    struct sigaction current = {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Wire> wire = Wire::Connect(display_name);
    if (!wire)
        return nullptr;
    return std::make_unique<X11Backend>(std::move(wire));
}

} // namespace nelk::display
