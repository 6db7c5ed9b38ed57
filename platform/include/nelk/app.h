// Handlers, loopers and the application.
//
// A looper owns one queue and, once Run() is called, one thread. Any thread may post; only
// the looper's thread dispatches. Posting takes the queue's own small lock, never the looper
// lock, so it never waits for a message being handled. The looper lock is counted and
// re-entrant for its holder; the loop holds it while it dispatches one message: first the
// looper's common filters in the order they were added, then the target handler's own
// filters, then the kit's handling of its codes, then the target's MessageReceived. A queued
// message names its handler by a token and is dropped when that handler has left the looper.
//
// Quit() ends a looper and deletes it. It may be called by the looper's own thread (the loop
// ends after the message being handled) or by another thread that holds the lock (it waits
// until the loop has ended). A looper whose loop never ran is deleted at once.
//
// The application is a looper that runs on the thread that calls its Run(). Run() returns
// only after every other looper's thread has ended and the display is closed, so no thread
// of the kit outlives it.
#pragma once

#include <nelk/list.h>
#include <nelk/message.h>
#include <nelk/storage.h>

#include <atomic>

namespace nelk::detail {
struct LooperState;
struct Access;
} // namespace nelk::detail

inline constexpr uint32 N_QUIT_REQUESTED = 0x5F515251; // '_QRQ'

class NHandler {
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

class NLooper : public NHandler {
public:
    explicit NLooper(const char* name = nullptr);
    ~NLooper() override;

    // Starts the loop on a thread of its own and returns its id. A second call does nothing.
    virtual thread_id Run();
    virtual void Quit();
    virtual bool QuitRequested();

    // Never blocks on the looper lock. The handler must belong to this looper (null means the
    // looper itself). A reply_to handler, when given, receives the answer of SendReply.
    status_t PostMessage(uint32 what, NHandler* handler = nullptr, NHandler* reply_to = nullptr);
    status_t PostMessage(
        const NMessage* message, NHandler* handler = nullptr, NHandler* reply_to = nullptr);

    void DispatchMessage(NMessage* message, NHandler* target);

    bool Lock();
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
    filter_result RunFilters(const NList* list, NMessage* message, NHandler** target);

    NList common_filters { 4 };
    NMessage* current_message = nullptr;
    nelk::detail::LooperState* state;
};

struct app_info {
    thread_id thread = -1;
    entry_ref ref;
    char signature[256] = {};
    uint32 flags = 0;
};

class NApplication : public NLooper {
public:
    explicit NApplication(const char* signature);
    ~NApplication() override;

    // Runs the loop on the calling thread: ReadyToRun once, then messages, until the
    // application quits. Returns after every other looper thread has ended.
    thread_id Run() override;
    void Quit() override;
    // The default asks every other looper to quit and agrees only when all of them did.
    bool QuitRequested() override;

    virtual void Pulse();
    virtual void ReadyToRun();
    virtual void ArgvReceived(int32 argc, char** argv);
    virtual void RefsReceived(NMessage* message);

    status_t GetAppInfo(app_info* info) const;
    const char* Signature() const { return signature.c_str(); }
    int32 CountWindows() const;

protected:
    void HandleMessage(NMessage* message, NHandler* target) override;

private:
    std::string signature;
};

// The application of this process, from its construction to its destruction.
extern NApplication* nelk_app;
