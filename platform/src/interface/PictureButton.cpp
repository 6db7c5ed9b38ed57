/*
 * Shows one of two pictures and turns a press and release inside its bounds into an invocation.
 * MouseDown starts tracking, MouseMoved keeps the picture in step with the pointer, and MouseUp
 * ends the press, flips a two-state button's value and invokes.
 */
#include <nelk/picture.h>

NPictureButton::NPictureButton(NRect frame, const char* name, const NPicture* off,
    const NPicture* on, const NMessage* message, uint32 behavior, uint32 resizing_mode,
    uint32 flags)
    : NControl(frame, name, message, resizing_mode, flags)
    , behavior(behavior)
{
    if (off)
        off_picture = *off;
    if (on)
        on_picture = *on;
}

NPictureButton::~NPictureButton() = default;

bool NPictureButton::IsShowingOn() const
{
    bool pressed = tracking && inside;
    // While pressed, a two-state button previews the value a release would give: on and pressed is
    // true != true, so the off picture shows.
    if (behavior == N_TWO_STATE_BUTTON)
        return (Value() == N_CONTROL_ON) != pressed;
    return pressed;
}

void NPictureButton::Draw(NRect)
{
    DrawPicture(IsShowingOn() ? &on_picture : &off_picture, NPoint());
}

void NPictureButton::MouseDown(NPoint where)
{
    if (!IsEnabled() || !Bounds().Contains(where))
        return;
    tracking = true;
    inside = true;
    Invalidate();
}

void NPictureButton::MouseMoved(NPoint where, uint32, const NMessage*)
{
    if (!tracking)
        return;
    bool now_inside = Bounds().Contains(where);
    if (now_inside == inside)
        return;
    inside = now_inside;
    Invalidate();
}

void NPictureButton::MouseUp(NPoint where)
{
    if (!tracking)
        return;
    tracking = false;
    inside = Bounds().Contains(where);
    bool clicked = inside;
    inside = false;
    if (clicked && behavior == N_TWO_STATE_BUTTON)
        SetValue(Value() == N_CONTROL_ON ? N_CONTROL_OFF : N_CONTROL_ON);
    Invalidate();
    // Sent last, after the flip, so that Value() already gives the new state when the message goes
    // out.
    if (clicked)
        Invoke();
}

void NPictureButton::SetEnabledOff(const NPicture* picture)
{
    off_picture = picture ? *picture : NPicture();
    Invalidate();
}

void NPictureButton::SetEnabledOn(const NPicture* picture)
{
    on_picture = picture ? *picture : NPicture();
    Invalidate();
}
