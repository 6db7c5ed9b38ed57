#include "text/EngineLoader.h"

#include "app/LooperState.h"
#include "app/Queue.h"
#include "app/Roster.h"
#include "support/KitObjects.h"

#include <nelk/interface.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string>

namespace nelk::detail {

namespace {

// The set-up's state. Never destroyed: the set-up thread may still be at work, or blocked,
// while the process exits.
struct SetUp {
    std::mutex mutex;
    std::condition_variable ended;
    bool started = false; // under mutex
    bool done = false; // under mutex
    status_t status = N_NO_INIT; // under mutex, once done
    std::atomic<bool> under_way { false };
    std::atomic<bool> failed { false };
    std::atomic<text::Engine*> engine { nullptr };
    std::atomic<uint64> ready_mark { 0 };
};

SetUp& State()
{
    static SetUp* set_up = new SetUp;
    return *set_up;
}

text::Engine* Load()
{
    std::string path = KitObjectPath(text::engine_file);
    if (path.empty()) {
        std::fprintf(stderr, "nelk: text is unavailable: the kit's own folder is unknown\n");
        return nullptr;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        std::fprintf(stderr, "nelk: text is unavailable: %s\n", error ? error : path.c_str());
        return nullptr;
    }
    using Factory = text::Engine* (*)(int32);
    auto create = reinterpret_cast<Factory>(dlsym(library, text::engine_factory));
    text::Engine* engine = create ? create(text::engine_version) : nullptr;
    if (!engine) {
        std::fprintf(
            stderr, "nelk: text is unavailable: %s is not this kit's engine\n", path.c_str());
        dlclose(library);
    }
    return engine;
}

// Every window hears that the fonts are ready; it tells its views on its own thread.
void TellWindows()
{
    NMessage ready(N_FONTS_READY);
    Roster::Get().ForEach(0, [&](NLooper*, LooperState* state) {
        if (state->is_window)
            Enqueue(&state->queue, ready);
    });
}

// The engine, the font configuration and the default face, in that order.
status_t SetUpEngine(text::Engine** made)
{
    *made = Load();
    if (!*made)
        return N_NOT_SUPPORTED;
    status_t status = (*made)->Start();
    if (status != N_OK)
        return status;
    text::FontRequest default_font { "", "", NFont().Size() };
    return (*made)->Check(default_font, nullptr, nullptr);
}

void RunSetUp()
{
    SetUp& set_up = State();
    status_t status = N_NO_MEMORY;
    text::Engine* made = nullptr;
    try {
        status = SetUpEngine(&made);
    } catch (...) {
    }
    if (status == N_OK) {
        set_up.engine.store(made);
        // NOTE: the mark is taken after the engine is published: a handler made from here on
        // measures with it.
        set_up.ready_mark.store(HandlerTokensMade());
        try {
            TellWindows();
        } catch (...) {
            // Without memory for the notices, each window still tells its views at the end
            // of its next turn.
        }
    } else {
        set_up.failed.store(true);
    }
    std::lock_guard lock(set_up.mutex);
    set_up.done = true;
    set_up.status = status;
    set_up.under_way.store(false);
    set_up.ended.notify_all();
}

void* FontsThread(void* allowed)
{
    // Anywhere the process may run, from here on.
    pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), static_cast<cpu_set_t*>(allowed));
    delete static_cast<cpu_set_t*>(allowed);
    pthread_setname_np(pthread_self(), "fonts");
    RunSetUp();
    return nullptr;
}

void StartSetUp()
{
    SetUp& set_up = State();
    {
        std::lock_guard lock(set_up.mutex);
        if (set_up.started)
            return;
        set_up.started = true;
        set_up.under_way.store(true);
    }
    // NOTE: a new thread is put on the processor of the thread that makes it, as a rule, and
    // waits there for as long as that one runs on: here the module walk and the bar's first
    // frame, some milliseconds. So it starts on any other processor the process may use
    // (bench/TextFirstUse.cpp times it), and then may run anywhere.
    auto* allowed = new (std::nothrow) cpu_set_t;
    pthread_attr_t attributes;
    bool made = allowed && pthread_attr_init(&attributes) == 0;
    if (made) {
        cpu_set_t elsewhere;
        CPU_ZERO(allowed);
        if (sched_getaffinity(0, sizeof(cpu_set_t), allowed) == 0) {
            elsewhere = *allowed;
            int here = sched_getcpu();
            if (here >= 0 && CPU_COUNT(&elsewhere) > 1)
                CPU_CLR(here, &elsewhere);
            pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere);
        }
        // The thread takes the quit signals blocked, whichever thread asked for text first:
        // they are the signal watcher's.
        sigset_t quit;
        sigset_t kept;
        sigemptyset(&quit);
        sigaddset(&quit, SIGINT);
        sigaddset(&quit, SIGTERM);
        sigaddset(&quit, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &quit, &kept);
        pthread_t thread;
        made = pthread_create(&thread, &attributes, FontsThread, allowed) == 0;
        pthread_sigmask(SIG_SETMASK, &kept, nullptr);
        pthread_attr_destroy(&attributes);
        if (made)
            pthread_detach(thread);
    }
    if (!made) {
        delete allowed;
        // No thread to be had: the set-up runs here, as it would have without one.
        RunSetUp();
    }
}

} // namespace

text::Engine* ReadyEngine(status_t* status)
{
    SetUp& set_up = State();
    if (text::Engine* engine = set_up.engine.load(std::memory_order_acquire)) {
        if (status)
            *status = N_OK;
        return engine;
    }
    if (!set_up.failed.load(std::memory_order_acquire))
        StartSetUp();
    if (status) {
        std::lock_guard lock(set_up.mutex);
        *status = set_up.done ? set_up.status : N_NO_INIT;
    }
    return set_up.engine.load(std::memory_order_acquire);
}

status_t WaitForEngine(bigtime_t timeout)
{
    SetUp& set_up = State();
    StartSetUp();
    std::unique_lock lock(set_up.mutex);
    auto done = [&] { return set_up.done; };
    if (timeout < 0)
        set_up.ended.wait(lock, done);
    else if (!set_up.ended.wait_for(lock, std::chrono::microseconds(timeout), done))
        return N_TIMED_OUT;
    return set_up.status;
}

bool TextSetUpUnderWay()
{
    return State().under_way.load();
}

uint64 FontsReadyMark()
{
    return State().ready_mark.load();
}

} // namespace nelk::detail
