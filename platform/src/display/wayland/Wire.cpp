#include "display/wayland/Wire.h"
#include "display/wayland/Protocols.h"
#include "display/wayland/WireGlobals.h"
#include "display/wayland/WireSeat.h"

#include <nelk/interface.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <utility>

namespace nelk::display::wayland {

namespace {

// The highest versions whose requests and events the wire knows.
constexpr uint32 compositor_version = 4; // damage_buffer
constexpr uint32 layer_shell_version = 4;
constexpr uint32 xdg_output_version = 3;
constexpr uint32 output_version = 4;
constexpr uint32 wm_base_version = 2; // popups placed once, made again to move

// How long set-up and the last round trip at close may wait for the compositor.
constexpr int answer_ms = 3000;

template <typename Proxy>
Proxy* Bind(
    wl_registry* registry, uint32 name, const wl_interface* interface, uint32 offered, uint32 known)
{
    return static_cast<Proxy*>(
        wl_registry_bind(registry, name, interface, std::min(offered, known)));
}

} // namespace

struct Wire::Output {
    Wire* wire = nullptr;
    uint32 name = 0;
    wl_output* output = nullptr;
    uint32 version = 0;
    zxdg_output_v1* xdg_output = nullptr;
    OutputState pending; // what the events since the last done said
    std::optional<OutputState> current; // as of the last done
};

// A layer surface the compositor closed, until the compositor has answered a sync sent then.
struct ClosedCheck {
    Wire* wire = nullptr;
    WindowImage* image = nullptr; // null once the window is destroyed
    uint32 generation = 0;
    wl_callback* callback = nullptr;
};

// An Ask waiting for its answer.
struct Wire::Question {
    Wire* wire = nullptr;
    uint64 mark = 0;
    wl_callback* callback = nullptr;
};

// The listeners libwayland calls, each handing its event to the wire.
struct Callbacks {
    static void Global(
        void* data, wl_registry* registry, uint32 name, const char* interface, uint32 version)
    {
        auto* wire = static_cast<Wire*>(data);
        Wire::Globals& globals = *wire->globals;
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !globals.compositor) {
            globals.compositor = Bind<wl_compositor>(
                registry, name, &wl_compositor_interface, version, compositor_version);
            globals.compositor_bound = std::min(version, compositor_version);
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !globals.shm) {
            globals.shm = Bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
        } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0
            && !globals.layer_shell) {
            globals.layer_shell = Bind<zwlr_layer_shell_v1>(
                registry, name, &zwlr_layer_shell_v1_interface, version, layer_shell_version);
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0
            && !globals.xdg_output_manager) {
            globals.xdg_output_manager = Bind<zxdg_output_manager_v1>(
                registry, name, &zxdg_output_manager_v1_interface, version, xdg_output_version);
            for (auto& output : wire->outputs)
                AddXdgOutput(*output);
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto output = std::make_unique<Wire::Output>();
            output->wire = wire;
            output->name = name;
            output->version = std::min(version, output_version);
            output->output
                = Bind<wl_output>(registry, name, &wl_output_interface, version, output_version);
            wl_output_add_listener(output->output, &output_listener, output.get());
            AddXdgOutput(*output);
            wire->outputs.push_back(std::move(output));
        } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !globals.wm_base) {
            globals.wm_base = Bind<xdg_wm_base>(
                registry, name, &xdg_wm_base_interface, version, wm_base_version);
            xdg_wm_base_add_listener(globals.wm_base, &wm_base_listener, wire);
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
            SeatCallbacks::Add(*wire, registry, name, version);
        }
    }

    static void GlobalRemove(void* data, wl_registry*, uint32 name)
    {
        auto* wire = static_cast<Wire*>(data);
        for (auto it = wire->outputs.begin(); it != wire->outputs.end(); ++it) {
            if ((*it)->name != name)
                continue;
            if (wire->main_output == it->get())
                wire->main_output = nullptr;
            DropOutput(**it);
            wire->outputs.erase(it);
            if (wire->listener)
                wire->listener->OutputsChanged();
            return;
        }
        SeatCallbacks::Remove(*wire, name);
    }

    static void AddXdgOutput(Wire::Output& output)
    {
        zxdg_output_manager_v1* manager = output.wire->globals->xdg_output_manager;
        if (!manager || output.xdg_output)
            return;
        output.xdg_output = zxdg_output_manager_v1_get_xdg_output(manager, output.output);
        zxdg_output_v1_add_listener(output.xdg_output, &xdg_output_listener, &output);
    }

    static void DropOutput(Wire::Output& output)
    {
        if (output.xdg_output)
            zxdg_output_v1_destroy(output.xdg_output);
        if (output.version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output.output);
        else
            wl_output_destroy(output.output);
    }

    // An output's state holds from its done; before version 2 there is no done, and each
    // event holds at once.
    static void OutputDone(Wire::Output& output)
    {
        if (output.current == output.pending)
            return;
        output.current = output.pending;
        if (output.wire->listener)
            output.wire->listener->OutputsChanged();
    }

    static void OutputGeometry(void* data, wl_output*, int32 x, int32 y, int32, int32, int32,
        const char*, const char*, int32 transform)
    {
        auto* output = static_cast<Wire::Output*>(data);
        output->pending.has_geometry = true;
        output->pending.x = x;
        output->pending.y = y;
        output->pending.transform = transform;
        if (output->version < WL_OUTPUT_DONE_SINCE_VERSION)
            OutputDone(*output);
    }

    static void OutputMode(void* data, wl_output*, uint32 flags, int32 width, int32 height, int32)
    {
        auto* output = static_cast<Wire::Output*>(data);
        if (!(flags & WL_OUTPUT_MODE_CURRENT))
            return;
        output->pending.has_mode = true;
        output->pending.mode_width = width;
        output->pending.mode_height = height;
        if (output->version < WL_OUTPUT_DONE_SINCE_VERSION)
            OutputDone(*output);
    }

    static void OutputDoneEvent(void* data, wl_output*)
    {
        OutputDone(*static_cast<Wire::Output*>(data));
    }

    static void OutputScale(void* data, wl_output*, int32 factor)
    {
        static_cast<Wire::Output*>(data)->pending.scale = factor;
    }

    static void OutputName(void*, wl_output*, const char*) { }
    static void OutputDescription(void*, wl_output*, const char*) { }

    static void LogicalPosition(void* data, zxdg_output_v1*, int32 x, int32 y)
    {
        auto* output = static_cast<Wire::Output*>(data);
        output->pending.has_logical_position = true;
        output->pending.logical_x = x;
        output->pending.logical_y = y;
    }

    static void LogicalSize(void* data, zxdg_output_v1*, int32 width, int32 height)
    {
        auto* output = static_cast<Wire::Output*>(data);
        output->pending.has_logical_size = true;
        output->pending.logical_width = width;
        output->pending.logical_height = height;
    }

    // Since version 3 the wl_output's done closes the xdg-output's events as well; before, a
    // done of its own follows them, and the wl_output's done may already have passed.
    static void XdgOutputDone(void* data, zxdg_output_v1* xdg_output)
    {
        if (zxdg_output_v1_get_version(xdg_output) < 3)
            OutputDone(*static_cast<Wire::Output*>(data));
    }

    static void XdgOutputName(void*, zxdg_output_v1*, const char*) { }
    static void XdgOutputDescription(void*, zxdg_output_v1*, const char*) { }

    static void LayerConfigure(
        void* data, zwlr_layer_surface_v1* layer, uint32 serial, uint32, uint32)
    {
        auto* image = static_cast<WindowImage*>(data);
        // NOTE: every configure is acked and answered by a commit, the same size again
        // included: sway sends several for one map. A stalled wire acks only the newest, as
        // the protocol allows.
        (void)layer;
        image->configure_serial = serial;
        image->configured = true;
        image->wire->Commit(*image);
    }

    static void LayerClosed(void* data, zwlr_layer_surface_v1*)
    {
        auto* image = static_cast<WindowImage*>(data);
        image->closed = true;
        image->closed_unchecked = true;
        if (!image->wire->Waits(*image))
            image->wire->CheckClosed(*image);
    }

    static void Ping(void*, xdg_wm_base* base, uint32 serial) { xdg_wm_base_pong(base, serial); }

    static void PopupSurfaceConfigure(void* data, xdg_surface*, uint32 serial)
    {
        auto* image = static_cast<WindowImage*>(data);
        image->configure_serial = serial;
        image->configured = true;
        image->wire->Commit(*image);
    }

    static void PopupConfigure(void*, xdg_popup*, int32, int32, int32, int32) { }

    // The compositor took the popup down: it stays down until the window shows it again.
    static void PopupDone(void* data, xdg_popup*)
    {
        static_cast<WindowImage*>(data)->closed = true;
    }

    static void Answer(void* data, wl_callback*, uint32)
    {
        auto* question = static_cast<Wire::Question*>(data);
        Wire& wire = *question->wire;
        uint64 mark = question->mark;
        wl_callback_destroy(question->callback);
        std::erase_if(wire.questions, [&](const auto& each) { return each.get() == question; });
        if (wire.listener)
            wire.listener->Answered(mark);
    }

    static void ClosedCheckDone(void* data, wl_callback*, uint32)
    {
        auto* check = static_cast<ClosedCheck*>(data);
        check->wire->Settle(*check);
    }

    static constexpr wl_registry_listener registry_listener = { Global, GlobalRemove };
    static constexpr wl_output_listener output_listener = { OutputGeometry, OutputMode,
        OutputDoneEvent, OutputScale, OutputName, OutputDescription };
    static constexpr zxdg_output_v1_listener xdg_output_listener
        = { LogicalPosition, LogicalSize, XdgOutputDone, XdgOutputName, XdgOutputDescription };
    static constexpr zwlr_layer_surface_v1_listener layer_listener
        = { LayerConfigure, LayerClosed };
    static constexpr xdg_wm_base_listener wm_base_listener = { Ping };
    static constexpr xdg_surface_listener popup_surface_listener = { PopupSurfaceConfigure };
    static constexpr xdg_popup_listener popup_listener = { PopupConfigure, PopupDone, nullptr };
    static constexpr wl_callback_listener closed_check_listener = { ClosedCheckDone };
    static constexpr wl_callback_listener answer_listener = { Answer };
};

std::unique_ptr<Wire> Wire::Connect(const char* name)
{
    wl_display* display = wl_display_connect(name);
    if (!display)
        return nullptr;
    std::unique_ptr<Wire> wire(new Wire);
    wire->display = display;
    wire->globals = std::make_unique<Globals>();
    wire->globals->registry = wl_display_get_registry(display);
    wl_registry_add_listener(wire->globals->registry, &Callbacks::registry_listener, wire.get());
    // The first round trip brings the globals, the second what the outputs say of themselves.
    const char* refusal = nullptr;
    if (!wire->RoundTrip(answer_ms) || !wire->RoundTrip(answer_ms))
        refusal = "it did not answer";
    else if (!wire->globals->layer_shell)
        refusal = "it offers no layer shell (zwlr_layer_shell_v1)";
    else if (!wire->globals->compositor || !wire->globals->shm)
        refusal = "it offers no wl_compositor or no wl_shm";
    if (!refusal)
        return wire;
    const char* shown = name ? name : getenv("WAYLAND_DISPLAY");
    Say("the Wayland compositor %s is refused: %s", shown ? shown : "wayland-0", refusal);
    return nullptr;
}

Wire::~Wire()
{
    if (!display)
        return;
    for (auto& image : doomed)
        Drop(*image);
    for (auto& seat : seats) {
        if (seat->pointer)
            wl_pointer_destroy(seat->pointer);
        wl_seat_destroy(seat->seat);
    }
    for (auto& output : outputs)
        Callbacks::DropOutput(*output);
    for (auto& check : closed_checks)
        wl_callback_destroy(check->callback);
    for (auto& question : questions)
        wl_callback_destroy(question->callback);
    if (globals) {
        if (globals->xdg_output_manager)
            zxdg_output_manager_v1_destroy(globals->xdg_output_manager);
        if (globals->wm_base)
            xdg_wm_base_destroy(globals->wm_base);
        if (globals->layer_shell)
            zwlr_layer_shell_v1_destroy(globals->layer_shell);
        if (globals->shm)
            wl_shm_destroy(globals->shm);
        if (globals->compositor)
            wl_compositor_destroy(globals->compositor);
        if (globals->registry)
            wl_registry_destroy(globals->registry);
    }
    wl_display_disconnect(display);
}

int Wire::Fd() const
{
    return wl_display_get_fd(display);
}

bool Wire::PrepareRead()
{
    return wl_display_prepare_read(display) == 0;
}

void Wire::CancelRead()
{
    wl_display_cancel_read(display);
}

bool Wire::ReadEvents()
{
    return wl_display_read_events(display) >= 0;
}

bool Wire::Dispatch()
{
    return wl_display_dispatch_pending(display) >= 0;
}

Wire::Flushed Wire::Flush()
{
    if (stalled)
        return Flushed::Stalled;
    if (wl_display_flush(display) >= 0)
        return Flushed::All;
    // NOTE: a full socket is no loss: what did not fit stays in libwayland's buffer, and the
    // reader sends it once the socket takes more. Any other failure is one.
    if (errno != EAGAIN)
        return Flushed::Lost;
    counts.stalls++;
    stalled = true;
    return Flushed::Again;
}

Wire::Flushed Wire::Drain()
{
    if (!stalled)
        return Flush();
    if (wl_display_flush(display) < 0)
        return errno == EAGAIN ? Flushed::Again : Flushed::Lost;
    stalled = false;
    Flushed flushed;
    // One window at a time, each flushed, so that what one sends never meets a full socket in
    // libwayland's buffer.
    for (WindowImage* image : images) {
        if (!image->behind)
            continue;
        CatchUp(*image);
        if ((flushed = Flush()) != Flushed::All)
            return flushed;
    }
    while (!doomed.empty()) {
        std::unique_ptr<WindowImage> image = std::move(doomed.back());
        doomed.pop_back();
        Drop(*image);
        if ((flushed = Flush()) != Flushed::All)
            return flushed;
    }
    return Flushed::All;
}

bool Wire::Waits(WindowImage& image)
{
    if (stalled)
        image.behind = true;
    return stalled;
}

void Wire::CatchUp(WindowImage& image)
{
    image.behind = false;
    if (!image.shown) {
        DropSurface(image);
        return;
    }
    if (!image.surface || image.rehome) {
        image.rehome = false;
        DropSurface(image);
        MakeSurface(image);
        image.deferred = { 0, 0, image.width * image.scale, image.height * image.scale };
    }
    if (image.closed_unchecked)
        CheckClosed(image);
    Commit(image);
    // The window presents again what it presented meanwhile, from its framebuffer as it is now.
    if (!image.deferred.IsEmpty() && image.surface && listener) {
        PixelRect area = image.deferred;
        image.deferred = {};
        listener->Exposed(image.token, area);
    }
}

void Wire::CheckClosed(WindowImage& image)
{
    // NOTE: an output that goes takes its layer surfaces with it, and the compositor may say
    // closed before or after it says the output's global is gone. All it said then is in
    // before the answer to a sync sent now; Settle decides once it comes.
    image.closed_unchecked = false;
    auto check = std::make_unique<ClosedCheck>();
    check->wire = this;
    check->image = &image;
    check->generation = image.generation;
    check->callback = wl_display_sync(display);
    wl_callback_add_listener(check->callback, &Callbacks::closed_check_listener, check.get());
    closed_checks.push_back(std::move(check));
}

bool Wire::IsLost() const
{
    return wl_display_get_error(display) != 0;
}

bool Wire::RoundTrip(int timeout_ms)
{
    bool done = false;
    static constexpr wl_callback_listener sync_listener
        = { [](void* data, wl_callback*, uint32) { *static_cast<bool*>(data) = true; } };
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &sync_listener, &done);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return int(std::max<int64>(left.count(), 0));
    };
    bool ok = true;
    while (!done && ok) {
        if (wl_display_prepare_read(display) != 0) {
            ok = wl_display_dispatch_pending(display) >= 0;
            continue;
        }
        int flushed;
        while ((flushed = wl_display_flush(display)) < 0 && errno == EAGAIN) {
            pollfd writable = { Fd(), POLLOUT, 0 };
            if (poll(&writable, 1, remaining()) <= 0)
                break;
        }
        pollfd readable = { Fd(), POLLIN, 0 };
        int ready = flushed < 0 ? -1 : poll(&readable, 1, remaining());
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        if (ready <= 0) {
            wl_display_cancel_read(display);
            ok = false;
            break;
        }
        ok = wl_display_read_events(display) >= 0 && wl_display_dispatch_pending(display) >= 0;
    }
    wl_callback_destroy(callback);
    return done;
}

bool Wire::Ask(uint64 mark)
{
    if (stalled)
        return false;
    auto question = std::make_unique<Question>();
    question->wire = this;
    question->mark = mark;
    question->callback = wl_display_sync(display);
    wl_callback_add_listener(question->callback, &Callbacks::answer_listener, question.get());
    questions.push_back(std::move(question));
    return true;
}

std::vector<std::optional<OutputArea>> Wire::OutputAreas() const
{
    std::vector<std::optional<OutputArea>> areas;
    for (const auto& output : outputs)
        areas.push_back(output->current ? AreaOf(*output->current) : std::nullopt);
    return areas;
}

Scale Wire::MainScale() const
{
    if (globals->compositor_bound < WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION)
        return {};
    return ScaleOf(main_output ? main_output->current : std::nullopt);
}

bool Wire::SetMainOutput(std::optional<size_t> index, NRect frame)
{
    uint32 before = main_name;
    main_output = index && *index < outputs.size() ? outputs[*index].get() : nullptr;
    main_name = main_output ? main_output->name : 0;
    screen = frame;
    return main_name != before;
}

void Wire::Rehome(WindowImage& image)
{
    if (!image.shown || (image.surface && image.output == main_name))
        return;
    if (Waits(image)) {
        image.rehome = true;
        return;
    }
    DropSurface(image);
    MakeSurface(image);
    if (image.surface && listener)
        listener->Exposed(
            image.token, PixelRect { 0, 0, image.width * image.scale, image.height * image.scale });
}

void Wire::Settle(ClosedCheck& check)
{
    WindowImage* image = check.image;
    uint32 generation = check.generation;
    wl_callback_destroy(check.callback);
    std::erase_if(closed_checks, [&](const auto& each) { return each.get() == &check; });
    // Gone, hidden or made again meanwhile: the close was of a surface that is no more.
    if (!image || !image->closed || image->generation != generation)
        return;
    // A surface closed on the main output is the compositor asking the window to close; one
    // whose output went, or is no longer the main one, is made again on the main output.
    if (image->output == main_name) {
        if (listener)
            listener->Closed(image->token);
        return;
    }
    Rehome(*image);
}

std::unique_ptr<WindowImage> Wire::CreateWindow(
    const WindowSpec& spec, const WindowPolicy& policy, WindowImage* parent)
{
    auto image = std::make_unique<WindowImage>();
    image->wire = this;
    image->token = spec.token;
    image->policy = policy;
    image->parent = parent;
    image->x = spec.x;
    image->y = spec.y;
    image->width = std::max(spec.width, 1);
    image->height = std::max(spec.height, 1);
    images.push_back(image.get());
    return image;
}

void Wire::Show(WindowImage& image)
{
    if (image.policy.role == Role::Refused)
        return;
    image.shown = true;
    if (!Waits(image))
        MakeSurface(image);
}

void Wire::MakeSurface(WindowImage& image)
{
    if (image.policy.role == Role::Popup) {
        MakePopup(image);
        return;
    }
    // NOTE: without any output, a layer surface would only be closed at once.
    if (image.surface || outputs.empty())
        return;
    image.surface = wl_compositor_create_surface(globals->compositor);
    wl_surface_set_user_data(image.surface, &image);
    image.layer = zwlr_layer_shell_v1_get_layer_surface(globals->layer_shell, image.surface,
        main_output ? main_output->output : nullptr, uint32(image.policy.layer), ProgramName());
    zwlr_layer_surface_v1_add_listener(image.layer, &Callbacks::layer_listener, &image);
    image.output = main_output ? main_output->name : 0;
    image.generation++;
    image.configured = false;
    image.configure_serial = 0;
    image.closed = false;
    image.closed_unchecked = false;
    image.size_pending = false;
    image.sent_width = image.width;
    image.sent_height = image.height;
    image.sent_margins = MarginsFor(image.x, image.y, image.width, image.height, screen);
    zwlr_layer_surface_v1_set_size(image.layer, uint32(image.width), uint32(image.height));
    zwlr_layer_surface_v1_set_anchor(image.layer, image.policy.anchor);
    zwlr_layer_surface_v1_set_exclusive_zone(image.layer, image.policy.exclusive_zone);
    zwlr_layer_surface_v1_set_margin(
        image.layer, 0, image.sent_margins->right, image.sent_margins->bottom, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(image.layer, uint32(image.policy.keyboard));
    // The first commit has no buffer: the compositor answers it with the first configure.
    wl_surface_commit(image.surface);
}

void Wire::MakePopup(WindowImage& image)
{
    // A popup is placed against its parent's layer surface, and waits for one.
    WindowImage* parent = image.parent;
    if (image.surface || !parent || !parent->layer || !globals->wm_base)
        return;
    image.surface = wl_compositor_create_surface(globals->compositor);
    wl_surface_set_user_data(image.surface, &image);
    // An empty input region: the pointer goes through to what lies under the popup.
    wl_region* nothing = wl_compositor_create_region(globals->compositor);
    wl_surface_set_input_region(image.surface, nothing);
    wl_region_destroy(nothing);
    image.xdg = xdg_wm_base_get_xdg_surface(globals->wm_base, image.surface);
    xdg_surface_add_listener(image.xdg, &Callbacks::popup_surface_listener, &image);
    // NOTE: the anchor must lie within the parent, so it is the parent's first pixel and the
    // offset carries the popup to its place on the screen; where that is off the output, the
    // compositor slides it back on.
    xdg_positioner* positioner = xdg_wm_base_create_positioner(globals->wm_base);
    xdg_positioner_set_size(positioner, image.width, image.height);
    xdg_positioner_set_anchor_rect(positioner, 0, 0, 1, 1);
    xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_TOP_LEFT);
    xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT);
    xdg_positioner_set_offset(positioner, image.x - parent->x, image.y - parent->y);
    xdg_positioner_set_constraint_adjustment(positioner,
        XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X
            | XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y);
    image.popup = xdg_surface_get_popup(image.xdg, nullptr, positioner);
    xdg_positioner_destroy(positioner);
    xdg_popup_add_listener(image.popup, &Callbacks::popup_listener, &image);
    zwlr_layer_surface_v1_get_popup(parent->layer, image.popup);
    image.output = parent->output;
    image.generation++;
    image.configured = false;
    image.configure_serial = 0;
    image.closed = false;
    image.size_pending = false;
    image.made_x = image.x;
    image.made_y = image.y;
    image.made_width = image.width;
    image.made_height = image.height;
    // The first commit has no buffer: the compositor answers it with the first configure.
    wl_surface_commit(image.surface);
}

void Wire::PlacePopup(WindowImage& image)
{
    if (!image.popup
        || (image.made_x == image.x && image.made_y == image.y && image.made_width == image.width
            && image.made_height == image.height))
        return;
    DropSurface(image);
    MakePopup(image);
    if (image.surface && listener)
        listener->Exposed(
            image.token, PixelRect { 0, 0, image.width * image.scale, image.height * image.scale });
}

void Wire::ForgetFocus(const WindowImage& image)
{
    for (auto& seat : seats) {
        if (seat->focus == &image)
            seat->focus = nullptr;
    }
}

void Wire::Hide(WindowImage& image)
{
    image.shown = false;
    // The pointer's reports stop at once; the surface goes once the wire may speak.
    ForgetFocus(image);
    if (!Waits(image))
        DropSurface(image);
}

void Wire::DropSurface(WindowImage& image)
{
    if (!image.surface)
        return;
    // Popups go before the surface they are placed against.
    for (WindowImage* child : images) {
        if (child->parent == &image)
            DropSurface(*child);
    }
    ForgetFocus(image);
    if (image.popup)
        xdg_popup_destroy(image.popup);
    if (image.xdg)
        xdg_surface_destroy(image.xdg);
    if (image.layer)
        zwlr_layer_surface_v1_destroy(image.layer);
    wl_surface_destroy(image.surface);
    image.popup = nullptr;
    image.xdg = nullptr;
    image.layer = nullptr;
    image.surface = nullptr;
    image.output = 0;
    image.configured = false;
    image.configure_serial = 0;
    image.closed = false;
    image.closed_unchecked = false;
    image.sent_margins.reset();
    // The compositor lets the buffers go with the surface; the next show starts afresh.
    for (Slot& slot : image.slots)
        slot.lacks = { 0, 0, slot.width, slot.height };
    image.front = -1;
    image.front_committed = false;
    image.front_damage.clear();
    image.committed_width = 0;
    image.committed_height = 0;
    image.committed_scale = 1;
    image.deferred = {};
}

void Wire::Move(WindowImage& image, int32 x, int32 y)
{
    image.x = x;
    image.y = y;
    if (image.policy.role == Role::Popup) {
        if (!Waits(image))
            PlacePopup(image);
        return;
    }
    Commit(image);
}

void Wire::Resize(WindowImage& image, int32 width, int32 height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == image.width && height == image.height)
        return;
    image.width = width;
    image.height = height;
    // NOTE: nothing is sent yet: the buffers of the new size are made, and the size is sent,
    // with the first present of that size, so a window resized a hundred times between two
    // presents costs the compositor one new size.
    image.size_pending = image.surface != nullptr;
}

void Wire::Destroy(std::unique_ptr<WindowImage> image)
{
    std::erase(images, image.get());
    ForgetFocus(*image);
    for (auto& check : closed_checks) {
        if (check->image == image.get())
            check->image = nullptr;
    }
    image->shown = false;
    if (stalled) {
        doomed.push_back(std::move(image));
        return;
    }
    Drop(*image);
}

void Wire::Drop(WindowImage& image)
{
    DropSurface(image);
    DropPool(image);
    // Its popups, dropped with its surface, have nothing left to be placed against.
    for (WindowImage* child : images) {
        if (child->parent == &image)
            child->parent = nullptr;
    }
}

} // namespace nelk::display::wayland
