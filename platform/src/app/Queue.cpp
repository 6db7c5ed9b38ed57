#include "app/Queue.h"

#include "app/LooperState.h"
#include "app/Roster.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace nelk::detail {

QuitBallot::QuitBallot(std::shared_ptr<QuitTally> tally)
    : tally(std::move(tally))
{
}

QuitBallot::~QuitBallot()
{
    // A looper that closed before it could answer has nothing against quitting.
    if (!done)
        Answer(true);
}

void QuitBallot::Answer(bool agreed)
{
    if (done)
        return;
    done = true;
    std::lock_guard lock(tally->mutex);
    if (!agreed)
        tally->all_agreed = false;
    tally->pending--;
    tally->answered.notify_all();
}

MessageQueue::MessageQueue()
    : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

MessageQueue::~MessageQueue()
{
    if (wake_fd >= 0)
        close(wake_fd);
}

void WakeLocked(MessageQueue* queue)
{
    if (!queue->sleeping)
        return;
    uint64 one = 1;
    ssize_t written = write(queue->wake_fd, &one, sizeof one);
    (void)written; // a full counter wakes the looper all the same
}

namespace {

// With the queue's mutex held: whether posts of programs are refused now.
bool Full(const MessageQueue* queue)
{
    return queue->items.size() >= size_t(N_LOOPER_QUEUE_CAPACITY);
}

// With the queue's mutex held.
void Push(MessageQueue* queue, Queued queued)
{
    queue->items.push_back(std::move(queued));
    queue->length.fetch_add(1, std::memory_order_release);
    WakeLocked(queue);
}

status_t Post(uint64 looper_token, const NMessage& message, uint64 handler_token, bool bounded)
{
    status_t status = N_BAD_HANDLER;
    Queued queued;
    queued.message = std::make_unique<NMessage>(message);
    queued.handler = handler_token;
    Roster::Get().With(looper_token, [&](NLooper*, LooperState* state) {
        MessageQueue* queue = &state->queue;
        std::lock_guard lock(queue->mutex);
        if (handler_token && !queue->by_token.contains(handler_token))
            return;
        if (bounded && Full(queue)) {
            status = N_WOULD_BLOCK;
            return;
        }
        Push(queue, std::move(queued));
        status = N_OK;
    });
    return status;
}

} // namespace

void Wake(MessageQueue* queue)
{
    std::lock_guard lock(queue->mutex);
    WakeLocked(queue);
}

void Enqueue(MessageQueue* queue, Queued queued)
{
    std::lock_guard lock(queue->mutex);
    Push(queue, std::move(queued));
}

void Enqueue(MessageQueue* queue, NMessage message, uint64 handler)
{
    Queued queued;
    queued.message = std::make_unique<NMessage>(std::move(message));
    queued.handler = handler;
    Enqueue(queue, std::move(queued));
}

bool EnqueueBounded(MessageQueue* queue, Queued queued)
{
    std::lock_guard lock(queue->mutex);
    if (Full(queue))
        return false;
    Push(queue, std::move(queued));
    return true;
}

status_t PostTo(uint64 looper_token, const NMessage& message, uint64 handler_token)
{
    return Post(looper_token, message, handler_token, false);
}

status_t PostBounded(uint64 looper_token, const NMessage& message, uint64 handler_token)
{
    return Post(looper_token, message, handler_token, true);
}

} // namespace nelk::detail
