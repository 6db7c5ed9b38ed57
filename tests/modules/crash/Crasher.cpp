// A module that crashes the program, where the end of its file name says ("b_crasher_draw.so"
// crashes in Draw):
//
//   create      in create_module, by writing through a null pointer
//   second      the same, but only on its second start (its log tells)
//   draw        in Draw
//   timer       in its timer's message
//   abort       by abort() in its timer's message
//   jump        by calling a null function pointer on a thread of its own
//   thread      on a thread of its own, named "crasher", which waits in the module's code
//   throw       by an exception leaving that thread
//   overflow    by overflowing the window thread's stack in Draw
//   tail        in Draw, whose last statement, a call of memset into nowhere, is a tail call:
//               libc crashes with no frame of the module's left on the stack
//   apptail     the same in a handler of its own on the application's thread, whose loop runs
//               on from the program's main
//   kit         by turning its view's virtual functions into abort, through a table on the
//               heap, so that the kit's own code calls abort with none of the module's code on
//               the stack, for an object whose class no image holds
//   host        by calling the program's own crash_host_fault, which crashes, if it has one,
//               on its timer's first beat
//   destructor  in its view's destructor, when the bar closes
//   closing     the same, but it closes its window itself, after it has made the
//               application's thread wait in a handler of its own until the process ends
//   steady      never
//
// The others crash on the first beat of a 20 ms timer after
// "<file>.go" exists, so that a test can look at the program before. The module writes
// "create" to "<file>.log" in create_module ("record seen" after it if the crash guard's
// record is in its environment), "ready" on the timer's first beat, and "crashing" just
// before it crashes, when it also writes the monotonic clock's nanoseconds to
// "<file>.crashed". Its view is 20 x 10 and red. In create_module it also opens /dev/null
// without close-on-exec, as a careless module does.
#include "../bar/Fixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr uint32 beat = 'beat';

fixture::LifeLog life;
std::string mode;
std::string trigger;

std::string crash_time;

// "crashing" in the log, and the time in "<file>.crashed", for the benchmark.
void WriteCrashing()
{
    life.Write("crashing");
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    std::snprintf(
        line, sizeof line, "%lld", (long long)now.tv_sec * 1000000000LL + (long long)now.tv_nsec);
    fixture::AppendLine(crash_time.c_str(), line);
}

// NOTE: through a pointer the compiler cannot see is null, so that it emits the store
// itself rather than a trap of its own choosing.
int* volatile nowhere = nullptr;
void (*volatile nowhere_function)() = nullptr;
char* volatile nowhere_bytes = nullptr;
volatile size_t nowhere_size = 64;

void WriteThroughNull()
{
    WriteCrashing();
    *nowhere = 1;
}

// Deeper than any thread's stack, and not a tail call.
volatile int deepest = 1 << 30;

int Overflow(int depth)
{
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth >= deepest)
        return frame[0];
    return Overflow(depth + 1) + frame[0];
}

constexpr uint32 hold = 'hold';

// On the application's thread: waits there for good (a minute, to stay bounded) once told.
class Holder : public NHandler {
public:
    Holder()
        : NHandler("holder")
    {
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != hold) {
            NHandler::MessageReceived(message);
            return;
        }
        std::unique_lock lock(mutex);
        never.wait_for(lock, std::chrono::minutes(1));
    }

private:
    std::mutex mutex;
    std::condition_variable never;
};

constexpr uint32 tail = 'tail';

// On the application's thread: a message whose handling ends in a tail call that crashes.
class AppCrasher : public NHandler {
public:
    AppCrasher()
        : NHandler("app crasher")
    {
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != tail) {
            NHandler::MessageReceived(message);
            return;
        }
        WriteCrashing();
        std::memset(nowhere_bytes, 0, nowhere_size);
    }
};

class CrasherView : public NView {
public:
    CrasherView()
        : NView(NRect(0, 0, 19, 9), "crasher", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }

    ~CrasherView() override
    {
        if (mode == "destructor" || mode == "closing")
            WriteThroughNull();
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
    }

    void AttachedToWindow() override
    {
        if (mode == "closing")
            nelk_app->AddHandler(&holder);
        if (mode == "apptail")
            nelk_app->AddHandler(&app_crasher);
        if (mode == "thread" || mode == "throw" || mode == "jump")
            worker = std::thread([this] { Work(); });
        timer = std::make_unique<NTimer>(NMessenger(this), NMessage(beat), 20000, -1);
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != beat) {
            NView::MessageReceived(message);
            return;
        }
        if (!ready) {
            ready = true;
            life.Write("ready");
        }
        if (crashing || (mode != "host" && access(trigger.c_str(), F_OK) != 0))
            return;
        crashing = true;
        if (mode == "timer")
            WriteThroughNull();
        else if (mode == "abort") {
            WriteCrashing();
            std::abort();
        } else if (mode == "draw" || mode == "overflow" || mode == "tail")
            Invalidate();
        else if (mode == "kit")
            TurnIntoAbort();
        else if (mode == "apptail")
            nelk_app->PostMessage(tail, &app_crasher);
        else if (mode == "closing") {
            // The application's quit request, which the closing window posts, waits behind
            // the hold: only the window's own closing can come before the crash.
            nelk_app->PostMessage(hold, &holder);
            Window()->PostMessage(N_QUIT_REQUESTED);
        } else if (mode == "host") {
            auto fault = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "crash_host_fault"));
            WriteCrashing();
            // NOTE: a call, not a tail call: the module's frame stays beneath the program's.
            if (fault)
                fault();
            life.Write("returned");
        } else if (mode == "thread" || mode == "throw" || mode == "jump") {
            std::lock_guard lock(mutex);
            go = true;
            wake.notify_all();
        }
    }

    void Draw(NRect) override
    {
        SetHighColor(220, 0, 0);
        FillRect(Bounds());
        if (!crashing)
            return;
        if (mode == "draw")
            WriteThroughNull();
        if (mode == "overflow") {
            WriteCrashing();
            Overflow(0);
        }
        if (mode == "tail") {
            WriteCrashing();
            std::memset(nowhere_bytes, 0, nowhere_size);
        }
    }

private:
    void Work()
    {
        pthread_setname_np(pthread_self(), "crasher");
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return go || stop; });
        if (stop)
            return;
        if (mode == "thread")
            WriteThroughNull();
        if (mode == "jump") {
            WriteCrashing();
            // NOTE: a call, not a tail call: the module's frame stays, and the call leaves
            // its return address where the jump finds nothing.
            nowhere_function();
            life.Write("returned");
            return;
        }
        WriteCrashing();
        throw std::runtime_error("nothing catches this");
    }

    // The view's table of virtual functions becomes one on the heap whose every entry is abort,
    // with the class's own type above it (so that a check of the dynamic type still passes):
    // the next hook the kit calls, once this one has returned, is abort, called by the kit.
    void TurnIntoAbort()
    {
        void** table = new void*[2 + 64];
        void** own = *reinterpret_cast<void***>(this);
        table[0] = own[-2];
        table[1] = own[-1];
        for (int i = 2; i < 2 + 64; i++)
            table[i] = reinterpret_cast<void*>(&std::abort);
        WriteCrashing();
        *reinterpret_cast<void***>(this) = table + 2;
    }

    std::unique_ptr<NTimer> timer;
    Holder holder;
    AppCrasher app_crasher;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool go = false;
    bool stop = false;
    bool ready = false;
    bool crashing = false;
};

// "draw" from ".../b_crasher_draw.so".
std::string ModeOf(const char* path)
{
    std::string name = path;
    size_t underscore = name.rfind('_');
    size_t dot = name.rfind(".so");
    if (underscore == std::string::npos || dot == std::string::npos || dot < underscore)
        return "";
    return name.substr(underscore + 1, dot - underscore - 1);
}

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    char path[4096];
    if (!fixture::PathOf(entry, path, sizeof path))
        return nullptr;
    std::string log = std::string(path) + ".log";
    bool started_before = access(log.c_str(), F_OK) == 0;
    if (!life.Start(entry, "create"))
        return nullptr;
    mode = ModeOf(path);
    trigger = std::string(path) + ".go";
    crash_time = std::string(path) + ".crashed";
    // The crash guard's record is the kit's, read and removed before main.
    if (std::getenv("NELK_CRASH_RECORD"))
        life.Write("record seen");
    int careless = open("/dev/null", O_RDONLY);
    (void)careless;
    if (mode == "create" || (mode == "second" && started_before))
        WriteThroughNull();
    return new CrasherView();
}
