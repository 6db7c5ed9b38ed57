#include "Recorder.h"

#include "app/LooperState.h"
#include "app/Roster.h"

#include <nelk/app.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

class Watched : public NLooper {
public:
    Watched(Flag* ended, bool agrees = true)
        : ended(ended)
        , agrees(agrees)
    {
    }
    ~Watched() override { ended->Set(nelk::detail::CurrentThreadId()); }
    bool QuitRequested() override { return agrees.load(); }
    void MessageReceived(NMessage* message) override
    {
        // Closes itself and asks the application to quit at the same moment, as a window
        // whose close box was clicked does.
        if (message->what == 'BYE ') {
            nelk_app->PostMessage(N_QUIT_REQUESTED);
            Quit();
        }
    }

    Flag* ended;
    std::atomic<bool> agrees;
};

class TestApp : public NApplication {
public:
    TestApp()
        : NApplication("application/x-vnd.Nelk-Test")
    {
    }
    std::function<void()> ready;
    int32 ready_calls = 0;
    thread_id ready_thread = -1;

    void ReadyToRun() override
    {
        ready_calls++;
        ready_thread = nelk::detail::CurrentThreadId();
        if (ready)
            ready();
    }
};

class Application : public ::testing::Test {
protected:
    void SetUp() override { setenv("NELK_DISPLAY", "offscreen", 1); }
};

TEST_F(Application, RunCallsReadyToRunOnceAndReturnsAfterTheOtherLoopersEnded)
{
    Flag ended[3];
    TestApp app;
    EXPECT_EQ(nelk_app, &app) << "the application is reachable from its construction";
    app.ready = [&] {
        for (Flag& flag : ended)
            (new Watched(&flag))->Run();
        nelk_app->PostMessage(N_QUIT_REQUESTED);
    };
    app.Run();
    EXPECT_EQ(app.ready_calls, 1);
    EXPECT_EQ(app.ready_thread, nelk::detail::CurrentThreadId()) << "on the thread that ran it";
    for (Flag& flag : ended) {
        EXPECT_TRUE(flag.IsSet()) << "every looper is gone when Run returns";
        EXPECT_NE(flag.thread, nelk::detail::CurrentThreadId()) << "each on its own thread";
    }
    EXPECT_EQ(nelk::detail::Roster::Get().Count(), 1) << "only the application is left";
}

TEST_F(Application, LoopersClosingThemselvesWhileTheApplicationQuitsDoNotRace)
{
    constexpr int32 count = 8;
    Flag ended[count];
    TestApp app;
    app.ready = [&] {
        std::vector<NLooper*> loopers;
        for (Flag& flag : ended) {
            loopers.push_back(new Watched(&flag));
            loopers.back()->Run();
        }
        for (NLooper* looper : loopers)
            looper->PostMessage('BYE ');
    };
    app.Run();
    for (Flag& flag : ended)
        EXPECT_TRUE(flag.IsSet());
}

TEST_F(Application, KeepsRunningWhileALooperRefusesToQuit)
{
    Flag ended;
    TestApp app;
    Watched* stubborn = nullptr;
    int32 asked = 0;
    struct Asker : NHandler {
        std::function<void()> on_message;
        void MessageReceived(NMessage*) override { on_message(); }
    } asker;
    app.ready = [&] {
        stubborn = new Watched(&ended, false);
        stubborn->Run();
        app.AddHandler(&asker);
        asker.on_message = [&] {
            asked++;
            if (asked == 1) {
                // The first request was refused: the application still runs.
                EXPECT_FALSE(ended.IsSet());
                stubborn->agrees = true;
                app.PostMessage(N_QUIT_REQUESTED);
            }
        };
        app.PostMessage(N_QUIT_REQUESTED);
        app.PostMessage('NEXT', &asker);
    };
    app.Run();
    app.RemoveHandler(&asker);
    EXPECT_EQ(asked, 1) << "the loop went on after the refused request";
    EXPECT_TRUE(ended.IsSet());
}

TEST_F(Application, GetAppInfoNamesTheExecutableWithLinksResolved)
{
    TestApp app;
    app_info info;
    ASSERT_EQ(app.GetAppInfo(&info), N_OK);
    char expected[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
    EXPECT_EQ(info.ref.path, expected);
    EXPECT_STREQ(info.signature, "application/x-vnd.Nelk-Test");
    EXPECT_EQ(app.GetAppInfo(nullptr), N_BAD_VALUE);
}

TEST_F(Application, QuitsAtOnceWhenX11IsDemandedAndUnreachable)
{
    setenv("NELK_DISPLAY", "x11", 1);
    setenv("DISPLAY", ":999999", 1);
    TestApp app;
    app.Run();
    EXPECT_EQ(app.ready_calls, 0) << "nothing starts without the display it was told to use";
}

} // namespace
