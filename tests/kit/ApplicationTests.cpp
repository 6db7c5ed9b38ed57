/*
 * Takes a real application object through its life: start, quit negotiation with other loopers,
 * pulse, window count, executable lookup and a display that cannot be reached. Most tests put
 * their work into the application's ready function, which ReadyToRun calls on the thread inside
 * Run, and a posted quit request then makes Run return. Loopers made on the heap are deleted as
 * the application quits, so a test learns of their end through a Flag that the looper's destructor
 * sets. Those flags are declared ahead of the application and must outlive the loopers that point
 * to them.
 */
#include "Recorder.h"

#include "app/LooperState.h"
#include "app/Roster.h"

#include <nelk/app.h>
#include <nelk/interface.h>
#include <nelk/testing/clock.h>
#include <nelk/timer.h>

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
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
    // Atomic because a test changes it on the application's thread while QuitRequested may read it
    // on another.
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
    // No thread has this id, so a ReadyToRun that never came cannot pass for one on the right
    // thread.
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
    // The final 1 overwrites what is there: the environment belongs to the whole process, so the
    // "x11" that one test sets would otherwise carry over into the next.
    void SetUp() override { setenv("NELK_DISPLAY", "offscreen", 1); }
};

TEST_F(Application, RunCallsReadyToRunOnceAndReturnsAfterTheOtherLoopersEnded)
{
    Flag ended[3];
    TestApp app;
    EXPECT_EQ(nelk_app, &app) << "the application is reachable from its construction";
    app.ready = [&] {
        // No pointer is kept: the application's quit ends these loopers, and each is deleted on
        // its own thread.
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
        // A second pass, so that all eight run before the first is told to go and their ends can
        // overlap. Each pointer serves for one post only, since its looper may be deleted once it
        // handles 'BYE '. The application's thread is still in this function, so the quit requests
        // that the loopers post wait until it returns.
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
        // The order of these two posts matters. The first request finds agrees false, so the loop
        // goes on and hands 'NEXT' to asker, which counts 1, makes the looper agree and posts a
        // second request; that one ends Run.
        app.PostMessage(N_QUIT_REQUESTED);
        app.PostMessage('NEXT', &asker);
    };
    app.Run();
    // The handler is declared after the application and so is destroyed before it; it has to leave
    // the application first.
    app.RemoveHandler(&asker);
    EXPECT_EQ(asked, 1) << "the loop went on after the refused request";
    EXPECT_TRUE(ended.IsSet());
}

// Counts its pulses, and stops them on 'STOP', on its own thread as SetPulseRate asks.
class PulsingApp : public TestApp {
public:
    // The lock pairs with WaitFor, whose condition reads these members on the driver's thread. The
    // |= keeps a single pulse on a wrong thread on record even if later ones are right.
    void Pulse() override
    {
        std::lock_guard lock(mutex);
        pulses++;
        off_thread |= nelk::detail::CurrentThreadId() != Thread();
        changed.notify_all();
    }
    void MessageReceived(NMessage* message) override
    {
        std::lock_guard lock(mutex);
        if (message->what == 'STOP')
            stop_status = SetPulseRate(0);
        // Recorded after the rate was changed, so a waiter that sees 'STOP' here knows that
        // SetPulseRate has returned.
        handled.push_back(message->what);
        changed.notify_all();
    }
    // Waits, bounded, until the condition holds under the lock.
    bool WaitFor(const std::function<bool()>& condition)
    {
        std::unique_lock lock(mutex);
        // A condition that never comes true gives false after ten seconds instead of hanging the
        // test.
        return changed.wait_for(lock, std::chrono::seconds(10), condition);
    }

    std::mutex mutex;
    std::condition_variable changed;
    int32 pulses = 0;
    bool off_thread = false;
    // Starts as a failure, so a 'STOP' that was never handled cannot pass for N_OK.
    status_t stop_status = N_NO_INIT;
    std::vector<uint32> handled;
};

TEST_F(Application, PulseBeatsAtItsRateOnTheApplicationsThreadUntilItsRateIsZero)
{
    nelk::testing::TestClock clock;
    ASSERT_EQ(clock.InitCheck(), N_OK);
    PulsingApp app;
    EXPECT_EQ(app.PulseRate(), 0) << "no pulse unless one is asked for";
    for (bigtime_t rate : { bigtime_t(-1), bigtime_t(999), N_TIMER_MAX_INTERVAL + 1 })
        EXPECT_EQ(app.SetPulseRate(rate), N_BAD_VALUE) << "a rate of " << rate;
    EXPECT_EQ(app.PulseRate(), 0) << "a refused rate leaves the pulse as it was";
    std::thread driver;
    std::string failure;
    app.ready = [&] {
        ASSERT_EQ(app.SetPulseRate(100000), N_OK);
        EXPECT_EQ(app.PulseRate(), 100000);
        // The test's own thread is busy inside Run, so another one moves the clock. Each beat
        // advances 98000 and then 2000, together one rate of 100000: the pulse count must still be
        // beat - 1 after the first part and reach beat after the second.
        driver = std::thread([&] {
            // Keeps the first failure only and lets the run go on, so the quit request at the end
            // is still posted and Run can return.
            auto step = [&](bool ok, const char* what) {
                if (!ok && failure.empty())
                    failure = what;
                return ok;
            };
            for (int32 beat = 1; beat <= 3; beat++) {
                // Short of the rate by more than the millisecond an unaligned timer may be early.
                step(clock.Advance(98000) == N_OK, "the clock did not advance");
                app.PostMessage('EARL');
                step(app.WaitFor(
                         [&] { return !app.handled.empty() && app.handled.back() == 'EARL'; }),
                    "a message after a step short of the rate was never handled");
                step(app.WaitFor([&] { return app.pulses == beat - 1; }),
                    "a pulse came before its rate had passed");
                step(clock.Advance(2000) == N_OK, "the clock did not advance");
                step(app.WaitFor([&] { return app.pulses == beat; }), "a pulse never came");
            }
            app.PostMessage('STOP');
            step(app.WaitFor([&] { return !app.handled.empty() && app.handled.back() == 'STOP'; }),
                "the stop was never handled");
            // Ten of the old rates at once: a pulse still armed would take the count past 3. This
            // must follow the handled 'STOP', or the rate would still be 100000.
            step(clock.Advance(1000000) == N_OK, "the clock did not advance");
            app.PostMessage('LAST');
            step(app.WaitFor([&] { return !app.handled.empty() && app.handled.back() == 'LAST'; }),
                "the last message was never handled");
            app.PostMessage(N_QUIT_REQUESTED);
        });
    };
    app.Run();
    // The join comes before failure is read, which has no lock, and before the locals that the
    // thread refers to are destroyed.
    driver.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(app.pulses, 3) << "one pulse a rate, none once the rate is 0";
    EXPECT_FALSE(app.off_thread) << "Pulse ran on the application's thread";
    EXPECT_EQ(app.stop_status, N_OK);
    EXPECT_EQ(app.PulseRate(), 0);
}

TEST_F(Application, CountWindowsCountsWindowsAndNoOtherLooper)
{
    Flag ended;
    TestApp app;
    std::vector<int32> counts;
    app.ready = [&] {
        counts.push_back(app.CountWindows());
        auto* looper = new Watched(&ended);
        looper->Run();
        auto* first = new NWindow(NRect(0, 0, 9, 9), "first", N_BORDERED_WINDOW, 0);
        auto* second = new NWindow(NRect(0, 0, 9, 9), "second", N_BORDERED_WINDOW, 0);
        first->Show();
        // The second window counts although it was never shown.
        counts.push_back(app.CountWindows());
        second->Lock();
        second->Quit();
        counts.push_back(app.CountWindows());
        app.PostMessage(N_QUIT_REQUESTED);
    };
    // Run closes the display that the windows opened, and the application's quit ends them.
    app.Run();
    EXPECT_EQ(counts, (std::vector<int32> { 0, 2, 1 }))
        << "none at first, then two windows beside a looper that is none, then one once the "
           "other quit";
    EXPECT_TRUE(ended.IsSet());
}

TEST_F(Application, GetAppInfoNamesTheExecutableWithLinksResolved)
{
    TestApp app;
    app_info info;
    ASSERT_EQ(app.GetAppInfo(&info), N_OK);
    char expected[PATH_MAX];
    // /proc/self/exe is itself a link to the running binary, so realpath gives the path with links
    // resolved to compare with.
    ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
    EXPECT_EQ(info.ref.path, expected);
    EXPECT_STREQ(info.signature, "application/x-vnd.Nelk-Test");
    EXPECT_EQ(app.GetAppInfo(nullptr), N_BAD_VALUE);
}

TEST_F(Application, QuitsAtOnceWhenX11IsDemandedAndUnreachable)
{
    // Replaces the fixture's "offscreen" before the application is made. No quit request is posted
    // here, so Run has to return by itself.
    setenv("NELK_DISPLAY", "x11", 1);
    setenv("DISPLAY", ":999999", 1);
    TestApp app;
    app.Run();
    EXPECT_EQ(app.ready_calls, 0) << "nothing starts without the display it was told to use";
}

} // namespace
