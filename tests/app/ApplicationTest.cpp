/*
 * Tries the bar as an application: how closing it ends the program, and how its process starts,
 * draws and exits. The first test runs an application in the test's own process, with QuitProbe
 * noting what the bar posts to it. The others start the bar as a process through BarProcess, since
 * they judge its exit status, its standard error and the files it leaves.
 */
#include "app/LintraApp.h"
#include "bar/LintraWindow.h"
#include "tests/support/BarProcess.h"
#include "tests/support/BarTesting.h"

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

    // The filter goes in first, so that it sees the quit request once the queue is handled. The
    // queue's length is taken on both sides of QuitRequested, so messages that waited already
    // don't count as the bar's.
    void ReadyToRun() override
    {
        AddCommonFilter(&watch);
        auto* window = new LintraWindow();
        int32 before = CountQueued();
        agreed = window->QuitRequested();
        posted = CountQueued() - before;
        // A window is quit with its lock held.
        window->Lock();
        window->Quit();
        // Ends the test even when the bar posted nothing.
        if (posted == 0)
            PostMessage(N_QUIT_REQUESTED);
    }

    // Passing the message on lets it still end Run; the filter only looks.
    static filter_result Watch(NMessage* message, NHandler**, NMessageFilter*)
    {
        quit_requests++;
        fields = message->CountNames();
        return N_DISPATCH_MESSAGE;
    }

    NMessageFilter watch { N_QUIT_REQUESTED, Watch };
    bool agreed = false;
    int32 posted = -1;
    // Static because Watch has no object to write to. The -1 here and in posted means that nothing
    // was recorded, which a real count of 0 must not be mistaken for.
    static inline int quit_requests = 0;
    static inline int32 fields = -1;
};

TEST(Application, ClosingTheBarAsksTheApplicationToQuitOnce)
{
    setenv("NELK_DISPLAY", "offscreen", 1);
    auto* application = new QuitProbe();
    application->Run();
    EXPECT_TRUE(application->agreed) << "the bar agrees to close";
    // This check can't be left to the next one: when the bar posts nothing, the probe's own
    // request still brings quit_requests to 1, while posted stays 0.
    EXPECT_EQ(application->posted, 1) << "exactly one message was posted to the application";
    EXPECT_EQ(QuitProbe::quit_requests, 1) << "it is a quit request, which ended Run";
    EXPECT_EQ(QuitProbe::fields, 0) << "it carries only its code";
    // The filter is a member of the probe, and members are destroyed before the base class's
    // destructor runs. Taking it out first keeps the application from holding a pointer to a
    // filter that is gone.
    application->RemoveCommonFilter(&application->watch);
    delete application;
}

TEST(Application, RunsTheBarAndEndsCleanlyOnTerminate)
{
    BarProcess bar;
    fs::path recorder = bar.AddModule("recorder.so", "a_recorder.so");
    bar.AddModule("sized_31x15.so", "b_31x15.so");
    bar.AddModule("growing.so", "c_growing.so");
    // Arguments change nothing: the bar reads none.
    ASSERT_TRUE(bar.Start({ "--ignored" }));
    // Kept rather than asserted here, so that the bar is told to end and waited for even when it
    // never drew.
    bool drew = bar.WaitForSnapshot();
    bar.Signal(SIGTERM);
    int status = bar.WaitForExit();
    ASSERT_TRUE(drew) << "the bar never wrote its snapshot";
    ASSERT_NE(status, -1) << "the bar did not end within 30 s of SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << "the bar ended: " << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> log = Lines(recorder.string() + ".log");
    ASSERT_EQ(log.size(), 3u) << "the recorder module was made, its view deleted and unloaded";
    // Just the first word is compared, as the recorder writes more after it on this line.
    EXPECT_EQ(Field(log[0], 0), "create");
    EXPECT_EQ(log[1], "view deleted");
    EXPECT_EQ(log[2], "unloaded");
}

struct NoDisplayCase {
    const char* name;
    std::vector<std::string> settings;
    friend void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }
};

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> { };

// Without a display the kit opens none by itself: the offscreen one would leave a process that
// nobody sees running for ever.
TEST_P(NoDisplay, TheBarSaysSoInOneLineAndEndsAtOnceWithStatusZero)
{
    BarProcess bar;
    bar.AddModule("sized_31x15.so", "a_31x15.so");
    bar.CaptureErrors();
    std::vector<std::string> settings = GetParam().settings;
    settings.push_back("NELK_OFFSCREEN_SIZE");
    ASSERT_TRUE(bar.Start({}, settings));
    // No signal is sent here: the bar has to end by itself.
    int status = bar.WaitForExit(10000);
    ASSERT_NE(status, -1) << "the bar still runs 10 s after it started without a display";
    ASSERT_TRUE(WIFEXITED(status)) << "the bar ended: " << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> errors = bar.Errors();
    ASSERT_EQ(errors.size(), 1u) << "one line on standard error";
    // The kit's lines begin with the program's name, as the user started it.
    EXPECT_EQ(errors[0].rfind("lintra: no display could be opened: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("NELK_DISPLAY=offscreen"), std::string::npos)
        << "the line says what to set: " << errors[0];
    EXPECT_FALSE(fs::exists(bar.Snapshot())) << "nothing was drawn on an offscreen screen";
}

// A bare name and a name with nothing after its "=" are separate cases, so a DISPLAY that is empty
// is tried apart from one that isn't set. The case's name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Bar, NoDisplay,
    ::testing::Values(NoDisplayCase { "NothingSet", { "NELK_DISPLAY", "DISPLAY" } },
        NoDisplayCase { "AnEmptyDisplay", { "NELK_DISPLAY", "DISPLAY=" } },
        NoDisplayCase { "ADisplayThatNoServerAnswers", { "NELK_DISPLAY", "DISPLAY=:999999" } },
        NoDisplayCase { "X11AskedForAndUnreachable", { "NELK_DISPLAY=x11", "DISPLAY=:999999" } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
