// Runs part of a test in a forked child process, so that a crash or a hang there fails the test
// instead of ending or stalling the test program. The child is killed once the bound has
// passed. Fork only while the test program has no other threads: the child runs the body on
// the forking thread alone.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// How a child ended: within the bound or not, its wait status, and the sentence its body
// returned (empty when the body found nothing wrong).
struct ChildEnd {
    bool in_time = false;
    int status = 0;
    std::string complaint;

    bool Clean() const { return in_time && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    std::string Describe() const
    {
        if (!in_time)
            return "the child was still running at the bound and was killed";
        if (WIFSIGNALED(status))
            return std::string("the child was killed by ") + strsignal(WTERMSIG(status));
        if (!complaint.empty())
            return complaint;
        return "the child exited with status " + std::to_string(WEXITSTATUS(status));
    }
};

// body runs in the child and returns what it found wrong, or an empty string.
inline ChildEnd RunInChild(const std::function<std::string()>& body, std::chrono::seconds bound)
{
    ChildEnd end;
    int channel[2];
    if (pipe(channel) != 0) {
        end.complaint = "no pipe to the child";
        return end;
    }
    pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        end.complaint = "fork failed";
        return end;
    }
    if (child == 0) {
        close(channel[0]);
        std::string complaint = body();
        size_t written = 0;
        while (written < complaint.size()) {
            ssize_t count
                = write(channel[1], complaint.data() + written, complaint.size() - written);
            if (count <= 0)
                break;
            written += size_t(count);
        }
        // No destructors or exit handlers: they belong to the parent's test.
        _exit(complaint.empty() ? 0 : 1);
    }
    close(channel[1]);

    // The pipe reaches its end when the child has exited, however it ended.
    auto deadline = std::chrono::steady_clock::now() + bound;
    end.in_time = true;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable = { channel[0], POLLIN, 0 };
        int ready = left.count() > 0 ? poll(&readable, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            end.in_time = false;
            break;
        }
        char buffer[512];
        ssize_t count = read(channel[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        end.complaint.append(buffer, size_t(count));
    }
    close(channel[0]);
    if (!end.in_time)
        kill(child, SIGKILL);
    while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) { }
    return end;
}
