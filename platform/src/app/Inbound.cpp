// Events from the display enter the core here: each Deliver function of display/backend.h
// turns what a backend reports into a message and queues it for the window's looper, found
// by its token in the roster. Nothing more happens on the backend's thread.
#include "app/LooperState.h"
#include "app/Queue.h"
#include "app/Roster.h"
#include "display/backend.h"

#include <nelk/interface.h>

namespace nelk::display {

using detail::PostTo;

void DeliverPointer(
    uint64 window_token, PointerKind kind, NPoint where, uint32 buttons, uint32 button)
{
    uint32 code = kind == PointerKind::Down ? N_MOUSE_DOWN
        : kind == PointerKind::Up           ? N_MOUSE_UP
                                            : N_MOUSE_MOVED;
    NMessage message(code);
    if (kind == PointerKind::Exited)
        message.AddBool("exited", true);
    message.AddPoint("where", where);
    message.AddInt32("buttons", int32(buttons));
    if (kind == PointerKind::Down || kind == PointerKind::Up)
        message.AddInt32("button", int32(button));
    PostTo(window_token, message);
}

void DeliverWheel(uint64 window_token, NPoint where, float dx, float dy)
{
    NMessage message(N_MOUSE_WHEEL_CHANGED);
    message.AddPoint("where", where);
    message.AddFloat("dx", dx);
    message.AddFloat("dy", dy);
    PostTo(window_token, message);
}

void DeliverExpose(uint64 window_token, PixelRect area)
{
    NMessage message(N_WINDOW_EXPOSED);
    message.AddRect("area", RectOf(area));
    PostTo(window_token, message);
}

void DeliverCloseRequest(uint64 window_token)
{
    PostTo(window_token, NMessage(N_QUIT_REQUESTED));
}

void DeliverScreenChanged(NRect frame)
{
    NMessage message(N_SCREEN_CHANGED);
    message.AddRect("frame", frame);
    detail::Roster::Get().ForEach(0, [&](NLooper*, detail::LooperState* state) {
        if (state->is_window)
            detail::Enqueue(&state->queue, message);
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
    if (NApplication* app = nelk_app)
        PostTo(app->Token(), NMessage(N_QUIT_REQUESTED));
}

} // namespace nelk::display
