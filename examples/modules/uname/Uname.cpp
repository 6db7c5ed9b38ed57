// A module that shows what a command prints: the kernel's release, from `uname -r`, asked
// again every minute. Running a program can take any time, so it never happens on the bar's
// thread: a worker thread of the module's own runs it and posts the line to the view through
// a messenger, and the view draws it on the bar's thread. The view's destructor stops the
// worker (killing a command that hangs) and joins it before the module is unloaded.
#include <nelk/nelk.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

extern char** environ;

namespace {

constexpr uint32 line_read = 'line';

// Runs the command and returns the first line it prints; "?" when it fails, and "" when stop
// was written to meanwhile (the command is killed then).
std::string FirstLineOf(const char* const* command, int stop)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return "?";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The bar holds SIGINT, SIGTERM and SIGHUP blocked in every thread; a program it starts
    // gets the default mask back, so that it can be stopped like any other.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    int spawned = posix_spawnp(
        &child, command[0], &actions, &attributes, const_cast<char* const*>(command), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(output[1]);
    std::string text;
    bool stopped = false;
    if (spawned == 0) {
        pollfd fds[2] = { { output[0], POLLIN, 0 }, { stop, POLLIN, 0 } };
        char buffer[256];
        while (text.find('\n') == std::string::npos && text.size() < 4096) {
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents) {
                stopped = true;
                kill(child, SIGKILL);
                break;
            }
            ssize_t got = read(output[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            text.append(buffer, size_t(got));
        }
        waitpid(child, nullptr, 0);
    }
    close(output[0]);
    if (stopped)
        return "";
    text = text.substr(0, text.find('\n'));
    return spawned == 0 && !text.empty() ? text : "?";
}

class UnameView : public NView {
public:
    UnameView()
        : NView(NRect(0, 0, 60, 14), "uname", N_FOLLOW_LEFT | N_FOLLOW_TOP,
            N_WILL_DRAW | N_FRAME_EVENTS)
        , stop(eventfd(0, EFD_CLOEXEC))
        , text(stop >= 0 ? "…" : "?")
    {
    }

    ~UnameView() override
    {
        if (worker.joinable()) {
            uint64_t one = 1;
            ssize_t written = write(stop, &one, sizeof one);
            (void)written; // an eventfd's counter this far from full always takes one
            worker.join();
        }
        if (stop >= 0)
            close(stop);
    }

    void AttachedToWindow() override
    {
        // Without the eventfd the worker could not be stopped: no worker then, and "?". A view
        // attached again keeps the worker it has.
        if (stop < 0 || worker.joinable())
            return;
        // The messenger is made here, on the thread that adds the view; the worker only
        // posts through it, and never touches the view itself.
        NMessenger to_view(this);
        int stopped = stop;
        worker = std::thread([to_view, stopped] {
            const char* const command[] = { "uname", "-r", nullptr };
            for (;;) {
                std::string line = FirstLineOf(command, stopped);
                if (line.empty())
                    return;
                NMessage message(line_read);
                message.AddString("line", line.c_str());
                // N_WOULD_BLOCK: the view is far behind, and the next reading will do.
                if (to_view.SendMessage(&message) == N_BAD_HANDLER)
                    return; // the view has gone
                pollfd wait = { stopped, POLLIN, 0 };
                if (poll(&wait, 1, 60000) != 0)
                    return;
            }
        });
    }

    void MessageReceived(NMessage* message) override
    {
        const char* line = nullptr;
        if (message->what == line_read && message->FindString("line", &line) == N_OK)
            text = line;
        else if (message->what != N_FONTS_READY) {
            NView::MessageReceived(message);
            return;
        }
        // Until the fonts are ready the text measures as nothing; their notice measures it
        // again.
        ResizeTo(std::ceil(StringWidth(text.c_str())) + 3, Bounds().Height());
        Invalidate();
    }

    void Draw(NRect) override
    {
        font_height height;
        Font().GetHeight(&height);
        SetHighColor(40, 40, 40);
        DrawString(text.c_str(), NPoint(2, std::ceil(height.ascent) - 1));
    }

private:
    int stop;
    std::thread worker;
    std::string text;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new UnameView();
}
