// Counts the wake-ups of idle kit threads: a running looper and a shown window, each left
// alone for a second. Both should be zero: every thread sleeps until there is work.
#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

long VoluntarySwitches(thread_id thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

long IdleSwitches(thread_id thread)
{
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
    thread_id looper_thread = looper->Run();
    auto* window = new NWindow(NRect(0, 0, 99, 19), "idle", N_BORDERED_WINDOW, 0);
    window->AddChild(new NView(NRect(0, 0, 99, 19), nullptr, N_FOLLOW_ALL, N_WILL_DRAW));
    window->Show();
    std::printf("idle looper: %ld wake-ups in 1 s\n", IdleSwitches(looper_thread));
    std::printf("idle shown window: %ld wake-ups in 1 s\n", IdleSwitches(window->Thread()));
    looper->Lock();
    looper->Quit();
    window->Lock();
    window->Quit();
    return 0;
}
