/*
 * Measures through /proc whether a process stays asleep when nothing happens. WakeUpsWhileIdle
 * first has WaitUntilAsleep poll the thread states, then compares two snapshots of the context
 * switch counters, taken before and after the watch. Its result is a description of what went
 * wrong, so an empty string means that no wake-up was counted.
 */
#include "XServer.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sched.h>
#include <sstream>

namespace x11test {

namespace {

// Voluntary context switches of every thread, by thread id and name.
std::map<std::string, long> ContextSwitches(pid_t pid)
{
    std::map<std::string, long> switches;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder)
        return switches;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line, name;
        long count = 0;
        while (std::getline(status, line)) {
            std::istringstream fields(line);
            std::string key;
            long value = 0;
            fields >> key;
            if (key == "Name:")
                fields >> name;
            else if (key == "voluntary_ctxt_switches:" && (fields >> value))
                count += value;
        }
        // The thread id in the key keeps threads that share a name apart.
        switches[std::string(entry->d_name) + " (" + name + ")"] = count;
    }
    closedir(folder);
    return switches;
}

// Whether every thread of the process sleeps now, in two passes over them in a row.
bool AllThreadsSleep(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // A thread found asleep early in a pass may be woken by one looked at later; the second pass
    // gives such a wake-up a chance to show.
    for (int pass = 0; pass < 2; pass++) {
        DIR* folder = opendir(tasks.c_str());
        if (!folder)
            return false;
        bool sleeping = true;
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
            std::string all((std::istreambuf_iterator<char>(stat)), {});
            // The name may itself hold spaces and parentheses, so the last ')' ends it: in "12 (a)
            // b) S 1" the state is two characters further, 'S'.
            size_t after_name = all.rfind(')');
            sleeping = sleeping && after_name != std::string::npos && after_name + 2 < all.size()
                && all[after_name + 2] == 'S';
        }
        closedir(folder);
        if (!sleeping)
            return false;
    }
    return true;
}

} // namespace

bool WaitUntilAsleep(pid_t pid)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!AllThreadsSleep(pid) && std::chrono::steady_clock::now() < deadline)
        sched_yield();
    return AllThreadsSleep(pid);
}

std::string WakeUpsWhileIdle(pid_t pid, int watch_ms)
{
    if (!WaitUntilAsleep(pid))
        return "its threads never all went to sleep";
    std::map<std::string, long> before = ContextSwitches(pid);
    // The watch: the process must neither end nor wake.
    if (WaitForExit(pid, watch_ms) != -1)
        return "it ended while it was watched";
    std::map<std::string, long> after = ContextSwitches(pid);
    std::string woken;
    for (auto& [thread, count] : after) {
        auto found = before.find(thread);
        // A sleeping thread that wakes adds one when it blocks again: 5 before and 7 after is 2. A
        // thread new since the first snapshot counts from zero.
        long switches = found == before.end() ? count : count - found->second;
        if (switches != 0)
            woken += "thread " + thread + " woke " + std::to_string(switches) + " times; ";
    }
    // A thread that ended is missing from the loop above, so the sizes tell.
    if (after.size() != before.size())
        woken += "threads came or went; ";
    return woken;
}

} // namespace x11test
