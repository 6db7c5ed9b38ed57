// SIGINT, SIGTERM and SIGHUP end a program of the kit the orderly way, whenever they come.
//
// The kit blocks the three signals when the library is loaded, before the program can start a
// thread, so that every thread inherits the mask and none of them takes its default action
// from then on. A signal that was ignored when the program started (nohup) stays ignored.
// Once an application exists, one thread reads the signals from a signalfd and asks the
// application to quit. The request waits in the application's queue until its thread is
// free, so a signal during start-up ends the program once start-up is done. If Run has not
// returned a grace period after the first signal (a module stuck in its own code, a display
// that does not answer), the watcher ends the process with status 0 at once, without
// unloading anything.
#include "app/Signals.h"
#include "display/backend.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace nelk::detail {

namespace {

constexpr auto grace_period = std::chrono::seconds(3);

sigset_t QuitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// NOTE: runs when the dynamic loader loads the kit, before main and before any thread.
__attribute__((constructor)) void HoldQuitSignals()
{
    sigset_t set = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

class SignalWatcher {
public:
    void Start()
    {
        std::lock_guard lock(mutex);
        if (thread.joinable())
            return;
        sigset_t set = QuitSignals();
        signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
        stop_fd = eventfd(0, EFD_CLOEXEC);
        if (signal_fd < 0 || stop_fd < 0) {
            CloseDescriptors();
            return;
        }
        thread = std::thread([this] { Watch(); });
    }

    void Stop()
    {
        std::lock_guard lock(mutex);
        if (!thread.joinable())
            return;
        uint64 one = 1;
        ssize_t written = write(stop_fd, &one, sizeof one);
        (void)written;
        thread.join();
        CloseDescriptors();
    }

    std::atomic<bool> run_under_way { false };

private:
    void CloseDescriptors()
    {
        if (signal_fd >= 0)
            close(signal_fd);
        if (stop_fd >= 0)
            close(stop_fd);
        signal_fd = stop_fd = -1;
    }

    void Watch()
    {
        pthread_setname_np(pthread_self(), "signals");
        using Clock = std::chrono::steady_clock;
        bool armed = false;
        Clock::time_point deadline = Clock::now();
        pollfd fds[2] = { { signal_fd, POLLIN, 0 }, { stop_fd, POLLIN, 0 } };
        for (;;) {
            int timeout = -1;
            if (armed) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                timeout = int(std::max<int64>(left.count(), 0));
            }
            int ready = poll(fds, 2, timeout);
            if (ready < 0)
                continue;
            if (ready == 0) {
                // The orderly end did not come: a module or the display holds the program.
                if (run_under_way.load())
                    _exit(0);
                armed = false;
                continue;
            }
            if (fds[1].revents)
                return;
            signalfd_siginfo info;
            if (read(signal_fd, &info, sizeof info) != sizeof info)
                continue;
            display::DeliverQuitRequest();
            if (!armed) {
                armed = true;
                deadline = Clock::now() + grace_period;
            }
        }
    }

    std::mutex mutex;
    std::thread thread;
    int signal_fd = -1;
    int stop_fd = -1;
};

SignalWatcher& Watcher()
{
    // Never destroyed: it may be stopped from a static destructor.
    static SignalWatcher* watcher = new SignalWatcher;
    return *watcher;
}

} // namespace

void StartSignalWatcher()
{
    Watcher().Start();
}

void StopSignalWatcher()
{
    Watcher().Stop();
}

void SetRunning(bool running)
{
    Watcher().run_under_way.store(running);
}

} // namespace nelk::detail
