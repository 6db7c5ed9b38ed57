/*
 * Gives each handler a unique token, by which queued messages find it without a pointer, and
 * detaches it from its looper on deletion.
 */
#include "app/LooperState.h"

#include <nelk/app.h>

#include <atomic>

namespace {

// Starts at 1, since 0 in a queued message means the looper itself.
std::atomic<uint64> next_token { 1 };

} // namespace

uint64 nelk::detail::HandlerTokensMade()
{
    return next_token.load();
}

NHandler::NHandler(const char* handler_name)
    : name(handler_name ? handler_name : "")
    , token(next_token.fetch_add(1, std::memory_order_relaxed))
{
}

NHandler::~NHandler()
{
    // Otherwise the looper's token map would keep a dangling pointer.
    if (NLooper* owner = Looper(); owner && owner != this)
        owner->RemoveHandler(this);
}

void NHandler::MessageReceived(NMessage* message)
{
    // A sender waiting for an answer learns that nobody handled the message.
    if (message->IsReplyExpected())
        message->SendReply(uint32(0x5F4E5241)); // '_NRA'
}

void NHandler::AddFilter(NMessageFilter* filter)
{
    // A filter listed twice could run twice on one message.
    if (filter && !filters.HasItem(filter))
        filters.AddItem(filter);
}

bool NHandler::RemoveFilter(NMessageFilter* filter)
{
    return filters.RemoveItem(filter);
}
