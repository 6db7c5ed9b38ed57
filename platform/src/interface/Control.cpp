/*
 * Keeps a control's value, enabled state, message and target, and posts the message when invoked.
 * A change of value or state only asks for a redraw; sending is left to Invoke, which settles the
 * destination afresh on each call from the target, the stored looper and the window.
 */
#include <nelk/picture.h>

NControl::NControl(
    NRect frame, const char* name, const NMessage* message, uint32 resizing_mode, uint32 flags)
    : NView(frame, name, resizing_mode, flags)
{
    SetMessage(message);
}

NControl::~NControl() = default;

status_t NControl::SetTarget(NHandler* new_target, NLooper* looper)
{
    // A refused pair leaves the earlier target and looper in place; a target that has no looper
    // yet is accepted.
    if (new_target && looper && new_target->Looper() && new_target->Looper() != looper)
        return N_MISMATCHED_VALUES;
    target = new_target;
    target_looper = looper;
    return N_OK;
}

NHandler* NControl::Target(NLooper** looper) const
{
    if (looper)
        *looper = target_looper;
    return target;
}

void NControl::SetMessage(const NMessage* new_message)
{
    message = new_message ? std::make_unique<NMessage>(*new_message) : nullptr;
}

void NControl::AttachedToWindow()
{
    if (NView* parent = Parent())
        SetViewColor(parent->ViewColor());
}

void NControl::SetValue(int32 new_value)
{
    if (value == new_value)
        return;
    value = new_value;
    Invalidate();
}

void NControl::SetEnabled(bool on)
{
    if (enabled == on)
        return;
    enabled = on;
    Invalidate();
}

status_t NControl::Invoke(const NMessage* sent)
{
    if (!sent)
        sent = message.get();
    if (!sent)
        return N_BAD_VALUE;
    // The looper is found when the message goes out: the target may have joined one since
    // it was set.
    NHandler* handler = target;
    NLooper* looper = target ? target->Looper() : nullptr;
    if (!looper)
        looper = target_looper;
    // With neither a target nor a looper set, the window serves as both looper and handler.
    if (!looper) {
        looper = Window();
        handler = target ? target : looper;
    }
    if (!looper)
        return N_BAD_HANDLER;
    // A target still in no looper ends here, since its null looper differs from the one chosen.
    if (handler && handler->Looper() != looper)
        return N_MISMATCHED_VALUES;
    return looper->PostMessage(sent, handler);
}
