/*
 * Names its target by tokens instead of pointers, so it need not keep the handler or looper alive;
 * IsValid looks the looper's token up in the roster, and SendMessage posts to it.
 */
#include "app/Queue.h"
#include "app/Roster.h"

#include <nelk/app.h>

using namespace nelk::detail;

NMessenger::NMessenger(const NHandler* handler, const NLooper* looper)
{
    status = N_OK;
    // A looper alone, or a handler that is its own looper, leaves or sets handler_token at 0. A
    // handler without a looper gives N_BAD_HANDLER, even if a looper is passed.
    if (!handler && looper) {
        looper_token = looper->Token();
    } else if (!handler || !handler->Looper()) {
        status = N_BAD_HANDLER;
    } else if (looper && handler->Looper() != looper) {
        status = N_MISMATCHED_VALUES;
    } else {
        const NLooper* owner = handler->Looper();
        looper_token = owner->Token();
        handler_token = handler == owner ? 0 : handler->Token();
    }
}

bool NMessenger::IsValid() const
{
    return looper_token && Roster::Get().With(looper_token, [](NLooper*, LooperState*) {});
}

status_t NMessenger::SendMessage(uint32 what) const
{
    NMessage message(what);
    return SendMessage(&message);
}

status_t NMessenger::SendMessage(const NMessage* message) const
{
    if (!message)
        return N_BAD_VALUE;
    if (!looper_token)
        return N_BAD_HANDLER;
    return PostBounded(looper_token, *message, handler_token);
}
