// A program run by a text test as a child process: its standard output read line by line as
// it comes, every wait bounded, and the child killed if it is still there at the end. Also a
// FIFO that the test writes into once the child reads it.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace text_testing {

class ChildProcess {
public:
    // Starts program with these arguments after its name, and these variables on top of
    // this process's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& variables)
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; entry++) {
            std::string line(*entry);
            if (!variables.count(line.substr(0, line.find('='))))
                environment.push_back(line);
        }
        for (auto& [name, value] : variables)
            environment.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& line : environment)
            envp.push_back(line.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = { program };
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output = fds[0];
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }

    bool Started() const { return pid > 0; }

    // The next line the child writes, without its newline; none when it ends first or
    // writes none within timeout_ms.
    std::optional<std::string> ReadLine(int timeout_ms = 30000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (size_t end = pending.find('\n'); end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready = { output, POLLIN, 0 };
            if (output < 0 || left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buffer[256];
            ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0)
                return std::nullopt;
            pending.append(buffer, size_t(got));
        }
    }

    // Waits for the child to end: its exit status, 128 + the signal that ended it, or -1
    // while it still runs after timeout_ms.
    int Wait(int timeout_ms = 30000)
    {
        if (pid <= 0)
            return -1;
        int handle = int(syscall(SYS_pidfd_open, pid, 0));
        pollfd ended = { handle, POLLIN, 0 };
        bool gone = handle >= 0 && poll(&ended, 1, timeout_ms) > 0;
        if (handle >= 0)
            close(handle);
        if (!gone)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid = -1;
    int output = -1;
    std::string pending;
};

// A FIFO that a child reads, fed by the test when it chooses: a font configuration, which
// fontconfig waits for when it opens the FIFO, or a gate a command waits at. Feed writes on a
// thread of its own, which waits for the reader; a FIFO never opened for reading is opened
// here at the end, so that the thread always ends.
class Fifo {
public:
    explicit Fifo(std::string path)
        : path(std::move(path))
    {
        made = mkfifo(this->path.c_str(), 0600) == 0;
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    ~Fifo()
    {
        if (writer.joinable()) {
            int unblock = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writer.join();
            if (unblock >= 0)
                close(unblock);
        }
    }

    bool Made() const { return made; }
    const std::string& Path() const { return path; }

    // Once, at most.
    void Feed(std::string text)
    {
        writer = std::thread([this, text = std::move(text)] {
            // A reader that goes away makes the write fail, rather than end the test.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            ssize_t written = write(fd, text.data(), text.size());
            (void)written; // a reader that went away reads nothing, and the test says so
            close(fd);
        });
    }

private:
    std::string path;
    bool made = false;
    std::thread writer;
};

// A font configuration that includes the system's.
inline const char* const system_configuration
    = "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
      "<fontconfig><include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"
      "</fontconfig>\n";

} // namespace text_testing
