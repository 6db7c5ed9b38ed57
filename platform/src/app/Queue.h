// A looper's queue: the messages that wait for the looper's thread, and how that thread is
// woken for them.
//
// Any thread may push; only the looper's thread takes, a whole batch at a time. The queue's
// mutex is held to push and to take, never while a handler runs, and a posting thread never
// holds the looper lock with it. Messages that programs post are bounded
// (N_LOOPER_QUEUE_CAPACITY messages, N_LOOPER_QUEUE_BYTES bytes); the kit's own are never
// refused. The looper sleeps in poll() on
// wake_fd, an eventfd that a push writes to while it sleeps. Nothing here reads a handler:
// a queued message names its target by token, and the looper's thread looks it up.
#pragma once

#include <nelk/app.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace nelk::detail {

// The answers to one application-wide quit request. Each asked looper holds a ballot; a
// ballot dropped unanswered (its looper closed first) counts as agreement.
struct QuitTally {
    std::mutex mutex;
    std::condition_variable answered;
    int32 pending = 0;
    bool all_agreed = true;
};

struct QuitBallot {
    explicit QuitBallot(std::shared_ptr<QuitTally> tally);
    ~QuitBallot();
    void Answer(bool agreed);

    std::shared_ptr<QuitTally> tally;
    bool done = false;
};

struct Queued {
    std::unique_ptr<NMessage> message;
    uint64 handler = 0; // 0: the looper itself
    std::unique_ptr<QuitBallot> ballot;
    bool first = false; // queued ahead of the rest (GoesFirst)
    bool beat = false; // a timer's post
    size_t bytes = 0; // MessageBytes of the message
};

// What a message holds, as the queue's byte budget counts it (N_LOOPER_QUEUE_BYTES).
size_t MessageBytes(const NMessage& message);

// Codes the kit posts to its own loopers.
enum : uint32 {
    kReadyToRun = 0x5F524452, // '_RDR'
    kQuitNow = 0x5F514E57, // '_QNW', quit without asking
    kWake = 0x5F574B45, // '_WKE', do nothing; the turn's end does the work
    kPulse = 0x5F504C53, // '_PLS', the application's pulse: call Pulse
};

// What a looper needs to end goes to the front of its queue, ahead of every message of a
// program, in the order it came, and is never refused: a quit request to the looper itself
// (from a signal, a window's close, a program's PostMessage), a quit ballot, the kit's
// quit-now. A batch in hand stops at it between two messages (quit_waiting), so a quit waits
// at most for the message being handled, not for the queue.
bool GoesFirst(const Queued& queued);

struct MessageQueue {
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Guarded by mutex.
    std::mutex mutex;
    std::deque<Queued> items;
    bool sleeping = false; // the looper's thread sleeps, or is about to: a push wakes it
    bool dispatching = false; // the looper's thread handles a batch
    // The tokens of the handlers that belong to the looper, so that a posting thread can tell
    // a handler that has left without touching it. Changed with both the looper lock and the
    // queue's mutex held, read under either.
    std::unordered_map<uint64, NHandler*> by_token;
    int32 firsts = 0; // the items at the front that went first
    size_t bytes = 0; // the items' bytes

    std::atomic<int32> length { 0 }; // items.size(), readable without the lock
    std::atomic<bool> quit_waiting { false }; // an item went first since the last Take
    std::atomic<bool> quit_asked { false }; // another thread asked the loop to end
    int wake_fd = -1; // -1 when the process had no descriptor left
};

// Wakes a looper's thread, if it sleeps, so that it looks at its queue and its timers again.
void Wake(MessageQueue* queue);
// With queue->mutex held.
void WakeLocked(MessageQueue* queue);
// Appends to a queue and wakes its thread if it sleeps; never refused.
void Enqueue(MessageQueue* queue, Queued queued);
// The same for a message of the kit's own, targeted at one of the looper's handlers (0: the
// looper itself).
void Enqueue(MessageQueue* queue, NMessage message, uint64 handler = 0);
// Queues as a program does; false, and nothing queued, when the queue is full.
bool EnqueueBounded(MessageQueue* queue, Queued queued);
// The looper's thread takes every item at once; the items first in the queue come first.
// With queue->mutex held.
void TakeLocked(MessageQueue* queue, std::deque<Queued>* batch);
// The looper's thread puts back what it has not handled of a batch, from index from on,
// behind what went first since it took the batch and ahead of everything else.
void PutBack(MessageQueue* queue, std::deque<Queued>* batch, size_t from);
// Posts a copy of message to a live looper, targeted at one of its handlers (0: the looper).
// N_BAD_HANDLER when the looper has gone or the handler has left it. Never reads a handler.
// Posts as the kit does: never refused for a full queue.
status_t PostTo(uint64 looper_token, const NMessage& message, uint64 handler_token = 0);
// The same for a timer's beat, which the looper's thread tells apart (NLooper::WaitForBatch).
status_t PostBeat(uint64 looper_token, const NMessage& message, uint64 handler_token);
// Posts as a program does: N_WOULD_BLOCK once the queue holds N_LOOPER_QUEUE_CAPACITY
// messages or N_LOOPER_QUEUE_BYTES; what goes first is never refused.
status_t PostBounded(uint64 looper_token, const NMessage& message, uint64 handler_token);

} // namespace nelk::detail
