/*
 * Decides what becomes of a message by asking the hook, if one is set; without a hook the message
 * is simply dispatched.
 */
#include <nelk/message.h>

NMessageFilter::NMessageFilter()
{
}

NMessageFilter::NMessageFilter(uint32 what, filter_hook hook)
    : what(what)
    , any_command(false)
    , hook(hook)
{
}

NMessageFilter::NMessageFilter(filter_hook hook)
    : hook(hook)
{
}

NMessageFilter::~NMessageFilter() = default;

filter_result NMessageFilter::Filter(NMessage* message, NHandler** target)
{
    if (hook)
        return hook(message, target, this);
    return N_DISPATCH_MESSAGE;
}
