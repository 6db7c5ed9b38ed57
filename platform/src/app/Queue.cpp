/*
 * Puts messages into a looper's queue and hands them to its thread in batches. Enqueue and the
 * Post functions meet in Push, which runs under the queue's mutex: quit messages go behind earlier
 * ones at the front, a bounded post is refused when the queue is full, anything else is appended.
 * Posting by token goes through the roster, so the roster's lock is taken first and the queue's
 * mutex second. TakeLocked empties the queue into a batch, and PutBack returns the part of a batch
 * that was not handled.
 */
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
    // The destructor answers too when nobody has; this check keeps one ballot from lowering
    // pending twice.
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
    // Looks at what is queued already, not at the size of the newcomer, so the last message let in
    // may carry bytes past the bound.
    return queue->items.size() >= size_t(N_LOOPER_QUEUE_CAPACITY)
        || queue->bytes >= size_t(N_LOOPER_QUEUE_BYTES);
}

// With the queue's mutex held: a quit request that waits already, among those that went
// first, says all that a second one would.
bool AlreadyWaiting(const MessageQueue* queue, const Queued& queued)
{
    // A ballot must be counted and a sender that expects a reply must get one, so neither is
    // folded into a waiting request.
    if (queued.ballot || queued.message->IsReplyExpected())
        return false;
    for (int32 i = 0; i < queue->firsts; i++) {
        const Queued& waiting = queue->items[size_t(i)];
        if (!waiting.ballot && waiting.handler == queued.handler
            && waiting.message->what == queued.message->what && !waiting.message->IsReplyExpected())
            return true;
    }
    return false;
}

// With the queue's mutex held. False, and nothing queued, for a program's message that the
// bound refuses.
bool Push(MessageQueue* queue, Queued queued, bool bounded)
{
    size_t bytes = queued.bytes;
    if (GoesFirst(queued)) {
        // The caller is told of success though nothing is added; the request that waits has
        // already woken the looper.
        if (AlreadyWaiting(queue, queued))
            return true;
        queued.first = true;
        // With firsts at 2 and five items queued, the new one lands at index 2, after the two
        // earlier quits and before the other three, and firsts becomes 3.
        queue->items.insert(queue->items.begin() + queue->firsts, std::move(queued));
        queue->firsts++;
        queue->quit_waiting.store(true, std::memory_order_release);
    } else if (bounded && Full(queue)) {
        return false;
    } else {
        queue->items.push_back(std::move(queued));
    }
    queue->bytes += bytes;
    queue->length.fetch_add(1, std::memory_order_release);
    WakeLocked(queue);
    return true;
}

// Only bounded can end in N_WOULD_BLOCK; beat is queued like kit but marks the item as a timer's.
enum class Posting { kit, beat, bounded };

status_t Post(uint64 looper_token, const NMessage& message, uint64 handler_token, Posting posting)
{
    // Stays so unless the function below reaches Push, which covers both a looper that has gone
    // and a handler that has left.
    status_t status = N_BAD_HANDLER;
    bool bounded = posting == Posting::bounded;
    Queued queued;
    // Copied and measured before either lock is taken, so that a large message does not hold up
    // the roster.
    queued.message = std::make_unique<NMessage>(message);
    queued.handler = handler_token;
    queued.beat = posting == Posting::beat;
    queued.bytes = MessageBytes(message);
    Roster::Get().With(looper_token, [&](NLooper*, LooperState* state) {
        MessageQueue* queue = &state->queue;
        std::lock_guard lock(queue->mutex);
        if (handler_token && !queue->by_token.contains(handler_token))
            return;
        status = Push(queue, std::move(queued), bounded) ? N_OK : N_WOULD_BLOCK;
    });
    return status;
}

} // namespace

void Wake(MessageQueue* queue)
{
    std::lock_guard lock(queue->mutex);
    WakeLocked(queue);
}

bool GoesFirst(const Queued& queued)
{
    uint32 what = queued.message->what;
    return queued.handler == 0 && (what == N_QUIT_REQUESTED || what == kQuitNow);
}

void Enqueue(MessageQueue* queue, Queued queued)
{
    queued.bytes = MessageBytes(*queued.message);
    std::lock_guard lock(queue->mutex);
    Push(queue, std::move(queued), false);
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
    queued.bytes = MessageBytes(*queued.message);
    std::lock_guard lock(queue->mutex);
    return Push(queue, std::move(queued), true);
}

void TakeLocked(MessageQueue* queue, std::deque<Queued>* batch)
{
    // The batch must come in empty: the swap puts its old contents in the queue, while the
    // counters below are set to zero.
    batch->swap(queue->items);
    queue->firsts = 0;
    queue->bytes = 0;
    queue->length.store(0, std::memory_order_relaxed);
    queue->quit_waiting.store(false, std::memory_order_relaxed);
}

void PutBack(MessageQueue* queue, std::deque<Queued>* batch, size_t from)
{
    std::lock_guard lock(queue->mutex);
    auto rest = batch->begin() + std::ptrdiff_t(from);
    // Items that went first lead the batch as they led the queue, so counting stops at the first
    // one without the mark.
    int32 firsts = 0;
    for (auto it = rest; it != batch->end() && it->first; ++it)
        firsts++;
    for (auto it = rest; it != batch->end(); ++it)
        queue->bytes += it->bytes;
    // If one quit came since the take and the rest is a quit and two other messages, they go in at
    // index 1: new quit, old quit, the two others, then later posts. firsts becomes 2.
    queue->items.insert(queue->items.begin() + queue->firsts, std::make_move_iterator(rest),
        std::make_move_iterator(batch->end()));
    queue->firsts += firsts;
    queue->length.store(int32(queue->items.size()), std::memory_order_relaxed);
    batch->clear();
}

status_t PostTo(uint64 looper_token, const NMessage& message, uint64 handler_token)
{
    return Post(looper_token, message, handler_token, Posting::kit);
}

status_t PostBeat(uint64 looper_token, const NMessage& message, uint64 handler_token)
{
    return Post(looper_token, message, handler_token, Posting::beat);
}

status_t PostBounded(uint64 looper_token, const NMessage& message, uint64 handler_token)
{
    return Post(looper_token, message, handler_token, Posting::bounded);
}

} // namespace nelk::detail
