// Counts the wake-ups of idle kit threads: a running looper and a shown window, each left
// alone for a second. Both should be zero: every thread sleeps until there is work.
#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Learns the kernel's id of the thread of the looper it is added to: the kit numbers its
// threads itself, and /proc knows them by the kernel's ids.
class KernelThread : public NHandler {
public:
    void MessageReceived(NMessage*) override { id.store(long(syscall(SYS_gettid))); }

    static long Of(NLooper* looper)
    {
        KernelThread handler;
        looper->Lock();
        looper->AddHandler(&handler);
        looper->Unlock();
        looper->PostMessage('tid?', &handler);
        while (handler.id.load() == 0)
            std::this_thread::yield();
        looper->Lock();
        looper->RemoveHandler(&handler);
        looper->Unlock();
        return handler.id.load();
    }

    std::atomic<long> id { 0 };
};

long VoluntarySwitches(long thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    std::fprintf(stderr, "idle_wakeups: no switch count for thread %ld\n", thread);
    std::exit(1);
}

long IdleSwitches(NLooper* looper)
{
    long thread = KernelThread::Of(looper);
    nelk::testing::WaitUntilIdle();
    long before = VoluntarySwitches(thread);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return VoluntarySwitches(thread) - before;
}

} // namespace

int main()
{
    setenv("NELK_DISPLAY", "offscreen", 1);
    auto* looper = new NLooper("idle");
    looper->Run();
    auto* window = new NWindow(NRect(0, 0, 99, 19), "idle", N_BORDERED_WINDOW, 0);
    window->AddChild(new NView(NRect(0, 0, 99, 19), nullptr, N_FOLLOW_ALL, N_WILL_DRAW));
    window->Show();
    std::printf("idle looper: %ld wake-ups in 1 s\n", IdleSwitches(looper));
    std::printf("idle shown window: %ld wake-ups in 1 s\n", IdleSwitches(window));
    looper->Lock();
    looper->Quit();
    window->Lock();
    window->Quit();
    return 0;
}
