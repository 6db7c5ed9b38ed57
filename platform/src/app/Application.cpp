#include "app/Internal.h"
#include "display/backend.h"

#include <nelk/app.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

NApplication* nelk_app = nullptr;

using namespace nelk::detail;

namespace {

// SIGINT and SIGTERM become quit requests. They are blocked in every thread (the mask is set
// before the kit starts any) and read from a signalfd by one thread that sleeps in poll.
class SignalWatcher {
public:
    void Start()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &previous_mask);
        signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
        stop_fd = eventfd(0, EFD_CLOEXEC);
    }

    // The thread starts once the application is up and its windows are shown: a signal that
    // comes sooner waits in the signalfd, and the first window appears a thread start sooner.
    void Spawn()
    {
        if (signal_fd < 0 || stop_fd < 0 || thread.joinable())
            return;
        thread = std::thread([this] { Watch(); });
    }

    void Stop()
    {
        if (thread.joinable()) {
            uint64 one = 1;
            ssize_t written = write(stop_fd, &one, sizeof one);
            (void)written;
            thread.join();
        }
        if (signal_fd >= 0)
            close(signal_fd);
        if (stop_fd >= 0)
            close(stop_fd);
        signal_fd = stop_fd = -1;
        pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    }

private:
    void Watch()
    {
        pollfd fds[2] = { { signal_fd, POLLIN, 0 }, { stop_fd, POLLIN, 0 } };
        for (;;) {
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            signalfd_siginfo info;
            if (read(signal_fd, &info, sizeof info) == sizeof info)
                nelk::display::DeliverQuitRequest();
        }
    }

    int signal_fd = -1;
    int stop_fd = -1;
    sigset_t previous_mask;
    std::thread thread;
};

SignalWatcher* running_watcher = nullptr;

} // namespace

NApplication::NApplication(const char* app_signature)
    : NLooper("application")
    , signature(app_signature ? app_signature : "")
{
    nelk_app = this;
}

NApplication::~NApplication()
{
    if (nelk_app == this)
        nelk_app = nullptr;
}

thread_id NApplication::Run()
{
    SignalWatcher signals;
    signals.Start();
    running_watcher = &signals;
    // With no display to show anything on, the application quits at once.
    if (nelk::display::Display()) {
        PostMessage(kReadyToRun);
        RunHere();
    }
    // Every other looper ends before Run returns: those still running are told to quit.
    for (uint64 token : Roster::Get().Tokens()) {
        if (token == Token())
            continue;
        Roster::Get().With(token, [](NLooper* looper) {
            if (looper->IsRunning())
                looper->PostMessage(kQuitNow);
        });
    }
    Roster::Get().JoinAll();
    nelk::display::CloseDisplay();
    running_watcher = nullptr;
    signals.Stop();
    return Thread();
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
    for (uint64 token : Roster::Get().Tokens()) {
        if (token == Token())
            continue;
        Roster::Get().With(token, [&](NLooper* looper) {
            if (!looper->IsRunning()) {
                idle.push_back(token);
                return;
            }
            Queued queued;
            queued.message = std::make_unique<NMessage>(N_QUIT_REQUESTED);
            {
                std::lock_guard count(tally->mutex);
                tally->pending++;
            }
            queued.ballot = std::make_unique<QuitBallot>(tally);
            Enqueue(Access::State(looper), std::move(queued));
        });
    }
    bool agreed = true;
    for (uint64 token : idle) {
        NLooper* looper = nullptr;
        Roster::Get().With(token, [&](NLooper* found) { looper = found; });
        if (!looper || looper->IsRunning())
            continue;
        looper->Lock();
        bool yes = true;
        try {
            yes = looper->QuitRequested();
        } catch (...) {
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
        }
        if (running_watcher)
            running_watcher->Spawn();
        return;
    }
    NLooper::HandleMessage(message, target);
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
void NApplication::RefsReceived(NMessage*)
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
    return Roster::Get().Count() - 1;
}
