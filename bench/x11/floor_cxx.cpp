// The C++ floor: the C floor (floor.c) built with g++, with one more thread that waits and
// never wakes, as a program on the C++ runtime with a thread of its own at rest has it.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#define main floor_main
#include "floor.c"
#undef main

int main()
{
    // Never destroyed: a condition variable with a waiter cannot be.
    auto* mutex = new std::mutex;
    auto* never = new std::condition_variable;
    std::thread idle([=] {
        std::unique_lock lock(*mutex);
        never->wait(lock, [] { return false; });
    });
    idle.detach();
    std::quick_exit(floor_main());
}
