// The reader of a display's connection: one thread that sleeps in poll() on the connection
// beside an eventfd, and the eventfd that wakes it.
//
// The backend that owns it decides what a turn of the thread does; the reader gives it the
// sleep (Wait), the wake-up from other threads (Poke) and the end (Stop). The thread starts
// with every signal blocked, so that SIGINT and SIGTERM go to the thread that waits for them,
// and carries a name, so that top -H and a debugger show it. Stop makes the next Wait say so
// and joins the thread; it is called by the backend before its connection goes.
#pragma once

#include "support/Export.h"

#include <atomic>
#include <functional>
#include <thread>

namespace nelk::display {

class NELK_INTERNAL_API Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Starts the thread (once; later calls do nothing). name: at most 15 bytes, as the kernel
    // keeps them.
    void Start(const char* name, std::function<void()> run);
    // Wakes the thread from Wait. Any thread; never blocks.
    void Poke();

    struct Woken {
        short revents = 0; // what poll() said of the connection
        bool closing = false; // Stop was called: the thread ends now
        bool failed = false; // poll() failed: the connection is as good as lost
    };
    // On the reader's thread: sleeps until the connection has one of the events or a Poke
    // or Stop comes, or the timeout (in milliseconds; -1: none) has passed.
    Woken Wait(int fd, short events, int timeout_ms = -1);

    // Any thread but the reader's: ends the thread and waits for it.
    void Stop();

private:
    int wake_fd = -1;
    std::atomic<bool> closing { false };
    std::thread thread;
};

} // namespace nelk::display
