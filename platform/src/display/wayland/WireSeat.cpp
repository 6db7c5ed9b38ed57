// The wire's seats: each seat's pointer, its buttons and its wheel (WireSeat.h).
#include "display/wayland/WireSeat.h"

#include <nelk/interface.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace nelk::display::wayland {

namespace {

// Turns the events of a seat's pointer into the Listener's Pointer and Wheel calls. Adding a seat
// binds it with its own state as the listeners' data; its capabilities then make or drop the
// pointer, and an enter event sets the focus window that later reports name. Motion and buttons
// are reported as they come, while wheel events add up in the seat's axes until a frame turns them
// into steps. Dropping a pointer reports its exit first, while the focus is still known.
constexpr uint32 seat_version = 8; // axis_value120

// Linux input codes of the buttons the kit knows (linux/input-event-codes.h).
constexpr uint32 button_left = 0x110;
constexpr uint32 button_right = 0x111;
constexpr uint32 button_middle = 0x112;

// Gives 0 for a code the kit has no button for, which PointerButton takes as a reason to ignore
// the event.
uint32 ButtonOf(uint32 code)
{
    switch (code) {
    case button_left:
        return N_PRIMARY_MOUSE_BUTTON;
    case button_right:
        return N_SECONDARY_MOUSE_BUTTON;
    case button_middle:
        return N_TERTIARY_MOUSE_BUTTON;
    default:
        return 0;
    }
}

// A wheel's notch is 15 in the axis' values (libinput's degrees, which wlroots passes on), 120
// in value120's.
constexpr float axis_per_step = 15;
constexpr float value120_per_step = 120;

// A surface-local coordinate, in logical pixels, as a device pixel of a buffer at the scale,
// held to the surface.
int32 PixelAt(wl_fixed_t coordinate, int32 extent, int32 scale)
{
    // Scaled before it is floored, so that half a logical pixel counts: 10.5 at scale 2 is device
    // pixel 21.
    double value = std::floor(wl_fixed_to_double(coordinate) * scale);
    // The last pixel is extent x scale - 1: at extent 100 and scale 2, a coordinate of 100 gives
    // 200 and is held to 199. An extent of 0 would make the upper bound -1, below the lower one,
    // which std::clamp does not allow; hence the max with 0.
    return int32(std::clamp(value, 0.0, double(std::max(int64(extent) * scale - 1, int64(0)))));
}

} // namespace

// The listeners of a seat and its pointer, each handing its event to the backend.
struct SeatListeners {
    static void SeatCapabilities(void* data, wl_seat*, uint32 capabilities)
    {
        auto* seat = static_cast<Wire::Seat*>(data);
        // Capabilities may be announced again at any time, so the pointer is made or dropped only
        // when its presence changes.
        bool has_pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
        if (has_pointer && !seat->pointer) {
            seat->pointer = wl_seat_get_pointer(seat->seat);
            wl_pointer_add_listener(seat->pointer, &pointer_listener, seat);
        } else if (!has_pointer && seat->pointer) {
            DropPointer(*seat);
        }
    }

    static void SeatName(void*, wl_seat*, const char*) { }

    // The pointer goes: the window it was over hears that it left.
    static void DropPointer(Wire::Seat& seat)
    {
        if (!seat.pointer)
            return;
        // Must come before the focus is cleared, as Report says nothing without one.
        Report(seat, PointerKind::Exited);
        seat.focus = nullptr;
        seat.buttons = 0;
        // The release request exists only from that version on; for an older seat just the
        // client's proxy is destroyed.
        if (seat.version >= WL_POINTER_RELEASE_SINCE_VERSION)
            wl_pointer_release(seat.pointer);
        else
            wl_pointer_destroy(seat.pointer);
        seat.pointer = nullptr;
    }

    static void Report(Wire::Seat& seat, PointerKind kind, uint32 button = 0)
    {
        if (seat.focus && seat.wire->listener)
            seat.wire->listener->Pointer(seat.focus->token, kind, seat.where, seat.buttons, button);
    }

    static void Place(Wire::Seat& seat, wl_fixed_t x, wl_fixed_t y)
    {
        if (!seat.focus)
            return;
        // The size and scale last sent to the compositor, not the window's wanted ones, which may
        // be ahead of them while a resize waits for its present.
        int32 scale = seat.focus->committed_scale;
        seat.where = NPoint(float(PixelAt(x, seat.focus->sent_width, scale)),
            float(PixelAt(y, seat.focus->sent_height, scale)));
    }

    static void PointerEnter(
        void* data, wl_pointer*, uint32, wl_surface* surface, wl_fixed_t x, wl_fixed_t y)
    {
        auto* seat = static_cast<Wire::Seat*>(data);
        // A surface destroyed meanwhile comes as null.
        seat->focus
            = surface ? static_cast<WindowImage*>(wl_surface_get_user_data(surface)) : nullptr;
        // With a null focus neither this nor the report does anything.
        Place(*seat, x, y);
        Report(*seat, PointerKind::Moved);
    }

    static void PointerLeave(void* data, wl_pointer*, uint32, wl_surface*)
    {
        auto* seat = static_cast<Wire::Seat*>(data);
        Report(*seat, PointerKind::Exited);
        seat->focus = nullptr;
    }

    static void PointerMotion(void* data, wl_pointer*, uint32, wl_fixed_t x, wl_fixed_t y)
    {
        auto* seat = static_cast<Wire::Seat*>(data);
        Place(*seat, x, y);
        Report(*seat, PointerKind::Moved);
    }

    static void PointerButton(void* data, wl_pointer*, uint32, uint32, uint32 code, uint32 state)
    {
        auto* seat = static_cast<Wire::Seat*>(data);
        uint32 which = ButtonOf(code);
        if (!which)
            return;
        bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
        // Changed before the report, so that a Down's buttons include the new one and an Up's no
        // longer do.
        seat->buttons = down ? seat->buttons | which : seat->buttons & ~which;
        Report(*seat, down ? PointerKind::Down : PointerKind::Up, which);
    }

    static Wire::Seat::Axis* AxisOf(Wire::Seat& seat, uint32 axis)
    {
        // The protocol numbers the vertical axis 0 and the horizontal 1, which index axes
        // directly; a higher number is ignored.
        return axis <= WL_POINTER_AXIS_HORIZONTAL_SCROLL ? &seat.axes[axis] : nullptr;
    }

    static void PointerAxis(void* data, wl_pointer*, uint32, uint32 axis, wl_fixed_t value)
    {
        auto* seat = static_cast<Wire::Seat*>(data);
        if (Wire::Seat::Axis* turned = AxisOf(*seat, axis)) {
            turned->value += float(wl_fixed_to_double(value));
            turned->has_value = true;
        }
        // Before frames, each event stands alone.
        if (seat->version < WL_POINTER_FRAME_SINCE_VERSION)
            PointerFrame(data, nullptr);
    }

    // A frame ends what one happening said: the wheel is reported once for it.
    static void PointerFrame(void* data, wl_pointer*)
    {
        auto* seat = static_cast<Wire::Seat*>(data);
        float steps[2] = {};
        for (int i = 0; i < 2; i++) {
            const Wire::Seat::Axis& axis = seat->axes[i];
            // One turn may be told in several units at once, so the finest one present is taken
            // and the others are left out, or a notch would count more than once. A value120 of 60
            // is half a step; an axis value of 30 alone is two.
            steps[i] = axis.has_value120 ? axis.value120 / value120_per_step
                : axis.has_discrete      ? axis.discrete
                : axis.has_value         ? axis.value / axis_per_step
                                         : 0;
            // Cleared even when nothing is reported, so that a turn over no window does not leak
            // into the next frame.
            seat->axes[i] = {};
        }
        float dy = steps[WL_POINTER_AXIS_VERTICAL_SCROLL];
        float dx = steps[WL_POINTER_AXIS_HORIZONTAL_SCROLL];
        // Frames also end motion and button events, which leave both steps at 0.
        if ((dx != 0 || dy != 0) && seat->focus && seat->wire->listener)
            seat->wire->listener->Wheel(seat->focus->token, seat->where, dx, dy);
    }

    static void PointerAxisSource(void*, wl_pointer*, uint32) { }
    static void PointerAxisStop(void*, wl_pointer*, uint32, uint32) { }

    static void PointerAxisDiscrete(void* data, wl_pointer*, uint32 axis, int32 discrete)
    {
        if (Wire::Seat::Axis* turned = AxisOf(*static_cast<Wire::Seat*>(data), axis)) {
            turned->discrete += float(discrete);
            turned->has_discrete = true;
        }
    }

    static void PointerAxisValue120(void* data, wl_pointer*, uint32 axis, int32 value120)
    {
        if (Wire::Seat::Axis* turned = AxisOf(*static_cast<Wire::Seat*>(data), axis)) {
            turned->value120 += float(value120);
            turned->has_value120 = true;
        }
    }

    static constexpr wl_seat_listener seat_listener = { SeatCapabilities, SeatName };
    // The handlers stand in the order of the protocol's events. Those with nothing to do are still
    // given, because libwayland aborts on an event whose handler is null.
    static constexpr wl_pointer_listener pointer_listener
        = { PointerEnter, PointerLeave, PointerMotion, PointerButton, PointerAxis, PointerFrame,
              PointerAxisSource, PointerAxisStop, PointerAxisDiscrete, PointerAxisValue120 };
};

void SeatCallbacks::Add(Wire& wire, wl_registry* registry, uint32 name, uint32 version)
{
    // Held by pointer, so that its address, which the listeners get as their data, stays the same
    // when the vector grows.
    auto seat = std::make_unique<Wire::Seat>();
    seat->wire = &wire;
    seat->name = name;
    // Binding no higher than this keeps the compositor from sending events that the listener
    // tables have no handler for.
    seat->version = std::min(version, seat_version);
    seat->seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, seat->version));
    wl_seat_add_listener(seat->seat, &SeatListeners::seat_listener, seat.get());
    wire.seats.push_back(std::move(seat));
}

void SeatCallbacks::Remove(Wire& wire, uint32 name)
{
    for (auto it = wire.seats.begin(); it != wire.seats.end(); ++it) {
        if ((*it)->name != name)
            continue;
        // Before the seat is erased, as the pointer's listener data is that seat.
        SeatListeners::DropPointer(**it);
        if ((*it)->version >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release((*it)->seat);
        else
            wl_seat_destroy((*it)->seat);
        wire.seats.erase(it);
        // The erase made the iterator invalid, so the loop must not go on. A name that matches no
        // seat changes nothing.
        return;
    }
}

} // namespace nelk::display::wayland
