#include "display/Reader.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace nelk::display {

Reader::Reader()
    : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

Reader::~Reader()
{
    Stop();
    if (wake_fd >= 0)
        close(wake_fd);
}

void Reader::Start(const char* name, std::function<void()> run)
{
    if (thread.joinable() || closing)
        return;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread = std::thread([name, run = std::move(run)] {
        pthread_setname_np(pthread_self(), name);
        run();
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Reader::Poke()
{
    uint64_t one = 1;
    ssize_t written = write(wake_fd, &one, sizeof one);
    (void)written; // a full counter wakes the reader just as well
}

Reader::Woken Reader::Wait(int fd, short events, int timeout_ms)
{
    Woken woken;
    // NOTE: a Stop that came before this Wait has poked already, so the eventfd is readable
    // and poll() returns at once: no end is missed.
    pollfd fds[2] = { { fd, events, 0 }, { wake_fd, POLLIN, 0 } };
    if (poll(fds, 2, timeout_ms) < 0) {
        woken.failed = errno != EINTR;
        return woken;
    }
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        ssize_t got = read(wake_fd, &count, sizeof count);
        (void)got;
    }
    woken.closing = closing;
    woken.revents = fds[0].revents;
    return woken;
}

void Reader::Stop()
{
    closing = true;
    Poke();
    if (thread.joinable())
        thread.join();
}

} // namespace nelk::display
