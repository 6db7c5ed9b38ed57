#include "app/Describe.h"
#include "app/LooperState.h"
#include "app/Roster.h"
#include "app/Signals.h"
#include "app/TimerService.h"
#include "crash/CrashGuard.h"
#include "display/backend.h"
#include "support/Debug.h"
#include "support/ProgramName.h"

#include <nelk/app.h>
#include <nelk/debug.h>
#include <nelk/timer.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

NApplication* nelk_app = nullptr;

using namespace nelk::detail;

namespace {

// Claims the signature on the display: one program of a signature runs on a display
// (display/Instance.h). A program without a signature claims nothing.
bool ClaimDisplay(nelk::display::Backend* display, const std::string& signature)
{
    if (signature.empty())
        return true;
    int64 holder = 0;
    if (display->ClaimInstance(signature.c_str(), &holder))
        return true;
    char process[48] = "";
    if (holder > 0)
        std::snprintf(process, sizeof process, " (process %lld)", static_cast<long long>(holder));
    std::fprintf(stderr, "%s: %s runs on this display already%s; this one ends\n",
        nelk::detail::ProgramName(), signature.c_str(), process);
    return false;
}

} // namespace

NApplication::NApplication(const char* app_signature)
    : NLooper("application")
    , signature(app_signature ? app_signature : "")
{
    nelk_app = this;
    // From here on a signal is a quit request; until now it waited, blocked.
    StartSignalWatcher();
}

NApplication::~NApplication()
{
    delete pulse;
    if (nelk_app == this) {
        StopSignalWatcher();
        nelk_app = nullptr;
    }
}

thread_id NApplication::Run()
{
    SetRunning(true);
    // With no display to show anything on, the application quits at once, and so does a
    // second program of this signature on the display. A quit request that came before Run is
    // handled before ReadyToRun.
    nelk::display::Backend* display = nelk::display::Display();
    if (display && ClaimDisplay(display, signature)) {
        // The kit's own message: never refused, however many the program posted before.
        Enqueue(&state->queue, NMessage(kReadyToRun));
        // A module's crash from here to the loop's end starts the program again without it.
        nelk::detail::crash_guard::Arm();
        RunHere();
        nelk::detail::crash_guard::StandDown();
    }
    // Every other looper ends before Run returns: those still running are told to quit.
    Roster::Get().ForEach(Token(), [](NLooper*, LooperState* state) {
        if (!state->running.load())
            return;
        Enqueue(&state->queue, NMessage(kQuitNow));
    });
    Roster::Get().JoinAll();
    StopTimers();
    nelk::display::CloseDisplay();
    SetRunning(false);
    return Thread();
}

status_t get_running_instance(const char* signature, int64* pid)
{
    if (!signature || !*signature || !pid)
        return N_BAD_VALUE;
    // The display this program would open; opened for the question alone when it is not open.
    bool opened_here = !nelk::display::IsDisplayOpen();
    nelk::display::Backend* display = nelk::display::Display();
    if (!display)
        return N_NOT_SUPPORTED;
    status_t status = N_OK;
    if (std::strcmp(display->Name(), "offscreen") == 0)
        status = N_NOT_SUPPORTED;
    else
        *pid = display->InstanceHolder(signature);
    if (opened_here)
        nelk::display::CloseDisplay();
    return status;
}

void NApplication::Quit()
{
    auto* own = Access::State(this);
    if (own->running.load() && own->tid.load() == CurrentThreadId()) {
        EndLoop();
        return;
    }
    AskToEnd(own);
}

bool NApplication::QuitRequested()
{
    // Loopers that run are asked on their own threads and answer through ballots; a looper
    // that closes meanwhile drops its ballot, which counts as yes. Loopers that do not run
    // are asked here.
    auto tally = std::make_shared<QuitTally>();
    std::vector<uint64> idle;
    Roster::Get().ForEach(Token(), [&](NLooper* looper, LooperState* state) {
        if (!state->started.load()) {
            idle.push_back(looper->Token());
            return;
        }
        // One that is ending by itself already agrees.
        if (!state->running.load())
            return;
        Queued queued;
        queued.message = std::make_unique<NMessage>(N_QUIT_REQUESTED);
        {
            std::lock_guard count(tally->mutex);
            tally->pending++;
        }
        queued.ballot = std::make_unique<QuitBallot>(tally);
        Enqueue(&state->queue, std::move(queued));
    });
    bool agreed = true;
    for (uint64 token : idle) {
        NLooper* looper = nullptr;
        Roster::Get().With(token, [&](NLooper* found, LooperState*) { looper = found; });
        if (!looper || Access::State(looper)->started.load())
            continue;
        looper->Lock();
        bool yes = true;
        try {
            yes = looper->QuitRequested();
        } catch (...) {
            nelk::detail::ReportHookException(
                "QuitRequested of %s", Described("looper", looper).text);
        }
        if (yes)
            looper->Quit();
        else
            looper->Unlock();
        agreed = agreed && yes;
    }
    std::unique_lock lock(tally->mutex);
    tally->answered.wait(lock, [&] { return tally->pending == 0; });
    return agreed && tally->all_agreed;
}

void NApplication::HandleMessage(NMessage* message, NHandler* target)
{
    if (message->what == kReadyToRun && target == this) {
        try {
            ReadyToRun();
        } catch (...) {
            nelk::detail::ReportHookException("ReadyToRun of the application");
        }
        return;
    }
    if (message->what == kPulse && target == this) {
        try {
            Pulse();
        } catch (...) {
            nelk::detail::ReportHookException("Pulse of the application");
        }
        return;
    }
    NLooper::HandleMessage(message, target);
}

status_t NApplication::SetPulseRate(bigtime_t rate)
{
    if (rate != 0 && (rate < 1000 || rate > N_TIMER_MAX_INTERVAL))
        return N_BAD_VALUE;
    delete pulse;
    pulse = nullptr;
    pulse_rate = 0;
    if (rate == 0)
        return N_OK;
    auto timer = std::make_unique<NTimer>(NMessenger(this), NMessage(kPulse), rate);
    if (status_t status = timer->InitCheck(); status != N_OK)
        return status;
    pulse = timer.release();
    pulse_rate = rate;
    return N_OK;
}

void NApplication::Pulse()
{
}
void NApplication::ReadyToRun()
{
}
void NApplication::ArgvReceived(int32, char**)
{
}

status_t NApplication::GetAppInfo(app_info* info) const
{
    if (!info)
        return N_BAD_VALUE;
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return N_ERROR;
    path[length] = '\0';
    char resolved[PATH_MAX];
    if (!realpath(path, resolved))
        return N_ENTRY_NOT_FOUND;
    info->ref = entry_ref(resolved);
    info->thread = Thread();
    std::strncpy(info->signature, signature.c_str(), sizeof info->signature - 1);
    info->signature[sizeof info->signature - 1] = '\0';
    info->flags = 0;
    return N_OK;
}

int32 NApplication::CountWindows() const
{
    int32 windows = 0;
    Roster::Get().ForEach(
        Token(), [&](NLooper*, LooperState* state) { windows += state->is_window; });
    return windows;
}
