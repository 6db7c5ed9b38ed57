// Handlers, loopers and the application.
//
// A looper owns one queue and, once Run() is called, one thread. Any thread may post; only
// the looper's thread dispatches. Posting only queues: it takes the queue's own small lock,
// never the looper lock, and never reads the looper's handlers. The looper lock is counted
// and re-entrant for its holder; the loop holds it while it dispatches one message: first the
// looper's common filters in the order they were added, then the target handler's own
// filters, then the kit's handling of its codes, then the target's MessageReceived. A queued
// message names its handler by a token; the looper's own thread looks the handler up when the
// message comes out of the queue, and drops a message whose handler has left the looper.
//
// Ending. Quit() ends a looper and deletes it. On the looper's own thread the loop ends after
// the message being handled; from another thread (which must know the looper is alive, for
// example by holding its lock) it asks the loop to end and waits until the looper is gone. A
// looper whose loop never ran is deleted at once. Once a looper has begun to end, Lock() from
// any other thread fails at once instead of waiting: a thread that wants the lock of a closing
// window gets false and must leave the window alone. QuitAndWait() ends a looper named by its
// token from any other thread, also when it is ending by itself or has gone already: the way
// for a module to stop a looper of its own before its view is deleted.
//
// The application is a looper that runs on the thread that calls its Run(). Run() returns
// only after every other looper's thread has ended and the display is closed, so no thread
// of the kit outlives it.
#pragma once

#include <nelk/list.h>
#include <nelk/message.h>
#include <nelk/storage.h>

#include <atomic>
#include <deque>

class NTimer;

namespace nelk::detail {
struct LooperState;
struct Access;
struct Queued;
struct QuitBallot;
} // namespace nelk::detail

inline constexpr uint32 N_QUIT_REQUESTED = 0x5F515251; // '_QRQ'
// Waits without a bound, where a timeout in microseconds is asked for.
inline constexpr bigtime_t N_INFINITE_TIMEOUT = -1;

class NELK_API NHandler {
public:
    explicit NHandler(const char* name = nullptr);
    virtual ~NHandler();

    virtual void MessageReceived(NMessage* message);

    NLooper* Looper() const { return looper.load(std::memory_order_acquire); }
    const char* Name() const { return name.c_str(); }
    void SetName(const char* new_name) { name = new_name ? new_name : ""; }

    // The handler's own filters run after the looper's common filters, for messages
    // targeted at this handler. The handler owns neither list nor filters.
    void AddFilter(NMessageFilter* filter);
    bool RemoveFilter(NMessageFilter* filter);
    const NList* FilterList() const { return &filters; }

    // The token that names this handler in queued messages; never reused in one process.
    uint64 Token() const { return token; }

private:
    friend class NLooper;

    std::string name;
    std::atomic<NLooper*> looper { nullptr };
    NList filters { 4 };
    uint64 token;
};

class NELK_API NLooper : public NHandler {
public:
    explicit NLooper(const char* name = nullptr);
    ~NLooper() override;

    // Starts the loop on a thread of its own and returns its id. A second call does nothing.
    virtual thread_id Run();
    virtual void Quit();
    virtual bool QuitRequested();

    // Ends the looper with this token, from any thread but its own, and waits until it is gone
    // and its thread has ended. N_OK when it was running; N_BAD_HANDLER when no looper has
    // the token (it had ended already; its thread is waited for all the same); N_NOT_ALLOWED
    // from the looper's own thread or for a looper that never ran (its owner quits it).
    static status_t QuitAndWait(uint64 looper_token);

    // Never blocks on the looper lock. The handler must belong to this looper (null means the
    // looper itself): the handler's looper, as the handler says now, is compared with this
    // one, and N_MISMATCHED_VALUES returned when they differ. A reply_to handler, when given,
    // receives the answer of SendReply. N_WOULD_BLOCK when the queue holds
    // N_LOOPER_QUEUE_CAPACITY messages or N_LOOPER_QUEUE_BYTES already (see there).
    status_t PostMessage(uint32 what, NHandler* handler = nullptr, NHandler* reply_to = nullptr);
    status_t PostMessage(
        const NMessage* message, NHandler* handler = nullptr, NHandler* reply_to = nullptr);

    void DispatchMessage(NMessage* message, NHandler* target);

    // True when the lock is held; false when the looper has begun to end (from any thread but
    // the one that ends it).
    bool Lock();
    // N_OK; N_TIMED_OUT after timeout microseconds (N_INFINITE_TIMEOUT: no bound);
    // N_BAD_HANDLER once the looper has begun to end, as a messenger to it says.
    status_t LockWithTimeout(bigtime_t timeout);
    void Unlock();
    // True when the calling thread holds the lock.
    bool IsLocked() const;
    thread_id LockingThread() const;
    int32 CountLocks() const;
    thread_id Thread() const;
    bool IsRunning() const;

    void AddHandler(NHandler* handler);
    bool RemoveHandler(NHandler* handler);
    int32 CountHandlers() const;
    NHandler* HandlerAt(int32 index) const;

    // The looper owns neither its filter list nor the filters; a filter belongs to one
    // looper at a time. RemoveCommonFilter returns whether the filter was there.
    void AddCommonFilter(NMessageFilter* filter);
    bool RemoveCommonFilter(NMessageFilter* filter);
    const NList* CommonFilterList() const { return &common_filters; }

    // The message being handled now, or null.
    NMessage* CurrentMessage() const { return current_message; }

    // Number of messages waiting; for tests and tools.
    int32 CountQueued() const;

protected:
    // Called on the looper's thread after each batch of messages, with the lock held. The
    // window uses it to redraw once per turn.
    virtual void TurnEnded();
    // The kit's own handling of a code, after the filters. The default handles '_QRQ' and
    // hands everything else to the target's MessageReceived.
    virtual void HandleMessage(NMessage* message, NHandler* target);
    // Chooses the target of a message just taken from the queue, before any filter sees it.
    // The window sends pointer messages to the view under the pointer this way.
    virtual NHandler* ResolveTarget(NMessage* message, NHandler* target);
    // Ends this looper's loop from its own thread; the looper is deleted afterwards.
    void EndLoop();
    // Called on the looper's thread when its loop has ended, before it is deleted.
    virtual void LoopEnded();

    // For the application: run the loop on the calling thread.
    void RunHere();

private:
    friend class NApplication;
    friend struct nelk::detail::Access;

    void Loop();
    // The loop's steps: wait for messages and take them all; dispatch them one by one, each
    // with the lock held (false when the loop is to end); end this looper.
    bool WaitForBatch(std::deque<nelk::detail::Queued>* batch);
    void Sleep();
    bool DispatchBatch(std::deque<nelk::detail::Queued>* batch);
    void AnswerBallot(nelk::detail::QuitBallot* ballot);
    void Finish();
    filter_result RunFilters(const NList* list, NMessage* message, NHandler** target);

    NList common_filters { 4 };
    NMessage* current_message = nullptr;
    nelk::detail::LooperState* state;
};

// A messenger names a handler and its looper by their tokens, so that any thread may post to
// the handler without holding a pointer to it: a worker thread, a timer, a thread of a module.
// The handler and its looper are read only when the messenger is made. From then on posting
// looks the looper up among the live ones and checks that the handler is still one of its
// handlers, and the looper's own thread looks the handler up again when the message comes out
// of its queue. Posting after the handler or its looper has gone returns N_BAD_HANDLER and
// touches nothing of either. A messenger is a small value: copy it freely.
// How many messages a looper's queue holds before posting to it is refused with N_WOULD_BLOCK:
// a thread that posts faster than the looper handles its messages is told so, instead of
// filling memory. The kit's own messages (input, screen changes, size notices, redraws,
// timers) are never refused. A refused message is not queued: post it again later, or drop
// it. A quit request to a looper itself (N_QUIT_REQUESTED with no handler, whoever posts it)
// is never refused and goes to the front of the queue, ahead of every message waiting there;
// the looper comes to it after the message it is handling, so a full queue never holds up
// the end of a program. A second quit request while one waits is that same request.
inline constexpr int32 N_LOOPER_QUEUE_CAPACITY = 1000;
// How many bytes of messages a looper's queue holds before posting to it is refused with
// N_WOULD_BLOCK, beside the count above: a message counts what it holds (its fields, their
// names and values, a string's characters) and a few dozen bytes of its own. A post is taken
// while the queue holds less than this, so one message larger than it still goes through an
// emptier queue. The same messages are never refused as for the count.
inline constexpr int32 N_LOOPER_QUEUE_BYTES = 4 << 20;

class NELK_API NMessenger {
public:
    NMessenger() = default;
    // The handler must be alive and belong to a looper now (a looper belongs to itself). With
    // a looper and no handler, the looper itself is the target; with both, the handler must
    // belong to that looper.
    explicit NMessenger(const NHandler* handler, const NLooper* looper = nullptr);

    // How the messenger was made, as every object of the kit that can fail to be made says it:
    // N_OK when it names a looper; N_BAD_HANDLER for no handler, one without a looper, or a
    // messenger made empty; N_MISMATCHED_VALUES for a handler of another looper. It does not
    // change when the looper goes: IsValid says that.
    status_t InitCheck() const { return status; }
    // Whether the looper is still alive; it may be gone by the next call.
    bool IsValid() const;
    // N_OK when the message was queued; N_BAD_HANDLER when the handler or its looper has
    // gone, or the messenger names nothing; N_BAD_VALUE for a null message; N_WOULD_BLOCK
    // when the looper's queue is full (N_LOOPER_QUEUE_CAPACITY, N_LOOPER_QUEUE_BYTES).
    status_t SendMessage(uint32 what) const;
    status_t SendMessage(const NMessage* message) const;

    uint64 LooperToken() const { return looper_token; }
    // 0 when the looper itself is the target.
    uint64 HandlerToken() const { return handler_token; }
    bool operator==(const NMessenger&) const = default;

private:
    uint64 looper_token = 0;
    uint64 handler_token = 0;
    status_t status = N_BAD_HANDLER;
};

struct NELK_API app_info {
    thread_id thread = -1;
    entry_ref ref;
    char signature[256] = {};
    uint32 flags = 0;
};

// One program of a signature on a display. Run claims the application's signature on its
// display (X11: the server; Wayland: the compositor) before ReadyToRun: a second program of
// the same signature there says so in one line on stderr, and its Run returns at once, while
// the first goes on. The claim goes with the first program, however it ends. A program
// without a signature claims nothing, and the offscreen display has no claims: each program
// has a screen of its own there. Two programs that must run side by side on one display give
// themselves two signatures.
class NELK_API NApplication : public NLooper {
public:
    explicit NApplication(const char* signature);
    ~NApplication() override;

    // Runs the loop on the calling thread: ReadyToRun once, then messages, until the
    // application quits; at once when there is no display, or when another program of this
    // signature runs on it. Returns after every other looper thread has ended.
    thread_id Run() override;
    void Quit() override;
    // The default asks every other looper to quit and agrees only when all of them did.
    bool QuitRequested() override;

    // Called on the application's thread every PulseRate() microseconds once SetPulseRate
    // has set one and the loop runs.
    virtual void Pulse();
    // Called once, on the application's thread, when Run has started the loop.
    virtual void ReadyToRun();
    // Unused: the kit hands no command line to the application (main has it).
    virtual void ArgvReceived(int32 argc, char** argv);

    // The pulse is a timer of the application's (nelk/timer.h) and is served like one: it
    // beats every rate microseconds, from 1000 up to N_TIMER_MAX_INTERVAL, with no pulse and
    // no wake-up at 0 (the default); a busy application skips the beats it missed. N_OK, or
    // N_BAD_VALUE for a rate out of range (the pulse stays as it was). Call it on the
    // application's thread, or before Run.
    status_t SetPulseRate(bigtime_t rate);
    bigtime_t PulseRate() const { return pulse_rate; }

    status_t GetAppInfo(app_info* info) const;
    const char* Signature() const { return signature.c_str(); }
    int32 CountWindows() const;

protected:
    void HandleMessage(NMessage* message, NHandler* target) override;

private:
    std::string signature;
    NTimer* pulse = nullptr;
    bigtime_t pulse_rate = 0;
};

// The application of this process, from its construction to its destruction.
extern NELK_API NApplication* nelk_app;

// Which process runs the application of this signature on the display this program would
// open (the display is opened for the question when it is not open, and closed again). N_OK
// with *pid set: the holder's process id, 0 when none runs, -1 for one whose process cannot be
// named here (it runs on another host). N_NOT_SUPPORTED when no display can be opened (stderr
// says so) or on the offscreen display; N_BAD_VALUE for an empty signature.
NELK_API status_t get_running_instance(const char* signature, int64* pid);
