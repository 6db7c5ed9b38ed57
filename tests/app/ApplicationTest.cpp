#include "app/LintraApp.h"
#include "bar/LintraWindow.h"
#include "tests/app/AppTesting.h"
#include "tests/bar/BarTesting.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace app_testing;
namespace fs = std::filesystem;

namespace {

// Runs the bar's QuitRequested inside a running application and records what reached the
// application afterwards.
class QuitProbe : public NApplication {
public:
    QuitProbe()
        : NApplication("application/x-vnd.Nelk-Lintra-test")
    {
    }

    void ReadyToRun() override
    {
        AddCommonFilter(&watch);
        auto* window = new LintraWindow();
        int32 before = CountQueued();
        agreed = window->QuitRequested();
        posted = CountQueued() - before;
        window->Lock();
        window->Quit();
        // Ends the test even when the bar posted nothing.
        if (posted == 0)
            PostMessage(N_QUIT_REQUESTED);
    }

    static filter_result Watch(NMessage* message, NHandler**, NMessageFilter*)
    {
        quit_requests++;
        fields = message->CountNames();
        return N_DISPATCH_MESSAGE;
    }

    NMessageFilter watch { N_QUIT_REQUESTED, Watch };
    bool agreed = false;
    int32 posted = -1;
    static inline int quit_requests = 0;
    static inline int32 fields = -1;
};

TEST(Application, ClosingTheBarAsksTheApplicationToQuitOnce)
{
    setenv("NELK_DISPLAY", "offscreen", 1);
    auto* application = new QuitProbe();
    application->Run();
    EXPECT_TRUE(application->agreed) << "the bar agrees to close";
    EXPECT_EQ(application->posted, 1) << "exactly one message was posted to the application";
    EXPECT_EQ(QuitProbe::quit_requests, 1) << "it is a quit request, which ended Run";
    EXPECT_EQ(QuitProbe::fields, 0) << "it carries only its code";
    application->RemoveCommonFilter(&application->watch);
    delete application;
}

// Waits for a file named name to be written completely in folder; false after timeout_ms.
bool WaitForFile(const fs::path& folder, const std::string& name, int timeout_ms)
{
    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0)
        return false;
    inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    bool found = fs::exists(folder / name) && fs::file_size(folder / name) > 0;
    while (!found) {
        pollfd ready = { watch, POLLIN, 0 };
        if (poll(&ready, 1, timeout_ms) <= 0)
            break;
        alignas(inotify_event) char buffer[4096];
        ssize_t length = read(watch, buffer, sizeof(buffer));
        for (ssize_t offset = 0; offset < length;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
            if (event->len && name == event->name)
                found = true;
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    return found;
}

// Waits for the process to end; its wait status, or -1 after timeout_ms.
int WaitForExit(pid_t process, int timeout_ms)
{
    int handle = int(syscall(SYS_pidfd_open, process, 0));
    if (handle >= 0) {
        pollfd ended = { handle, POLLIN, 0 };
        int ready = poll(&ended, 1, timeout_ms);
        close(handle);
        if (ready <= 0)
            return -1;
    }
    int status = 0;
    return waitpid(process, &status, 0) == process ? status : -1;
}

TEST(Application, RunsTheBarAndEndsCleanlyOnTerminate)
{
    TempFolder folder;
    fs::path executable = folder.Copy(NELK_BUILD_DIR "/lintra", "lintra");
    fs::permissions(executable, fs::perms::owner_all, fs::perm_options::add);
    folder.MakeFolder("modules");
    fs::path recorder
        = folder.Copy(bar_testing::FixturePath("recorder.so"), "modules/a_recorder.so");
    folder.Copy(bar_testing::FixturePath("sized_31x15.so"), "modules/b_31x15.so");
    folder.Copy(bar_testing::FixturePath("growing.so"), "modules/c_growing.so");
    fs::path shot = folder.Path() / "shot.png";

    std::vector<std::string> settings;
    for (char** variable = environ; *variable; variable++) {
        if (std::strncmp(*variable, "DISPLAY=", 8) != 0 && std::strncmp(*variable, "NELK_", 5) != 0)
            settings.push_back(*variable);
    }
    settings.push_back("NELK_DISPLAY=offscreen");
    settings.push_back("NELK_OFFSCREEN_SIZE=640x480");
    settings.push_back("NELK_OFFSCREEN_SNAPSHOT=" + shot.string());
    std::vector<char*> environment;
    for (auto& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    // Arguments change nothing: the bar reads none.
    std::string program = executable.string();
    char argument[] = "--ignored";
    char* arguments[] = { program.data(), argument, nullptr };

    pid_t process = 0;
    ASSERT_EQ(
        posix_spawn(&process, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
    bool drew = WaitForFile(folder.Path(), "shot.png", 30000);
    kill(process, SIGTERM);
    int status = WaitForExit(process, 30000);
    if (status == -1) {
        kill(process, SIGKILL);
        waitpid(process, nullptr, 0);
    }
    ASSERT_TRUE(drew) << "the bar never wrote its snapshot";
    ASSERT_NE(status, -1) << "the bar did not end within 30 s of SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << "the bar ended by a signal: status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> log = Lines(recorder.string() + ".log");
    ASSERT_EQ(log.size(), 3u) << "the recorder module was made, its view deleted and unloaded";
    EXPECT_EQ(Field(log[0], 0), "create");
    EXPECT_EQ(log[1], "view deleted");
    EXPECT_EQ(log[2], "unloaded");
}

} // namespace
