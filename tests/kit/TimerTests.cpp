#include "Recorder.h"

#include "app/TimerService.h"

#include <nelk/timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

namespace {

// A running looper with a recorder that notes when each message arrived.
class TimedRecorder : public NHandler {
public:
    void MessageReceived(NMessage* message) override
    {
        std::lock_guard lock(mutex);
        arrivals.push_back(
            { message->what, std::chrono::steady_clock::now(), std::chrono::system_clock::now() });
        if (on_arrival)
            on_arrival(message->what, arrivals.size());
        arrived.notify_all();
    }
    bool WaitFor(uint32 what, size_t count, int seconds = 10)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(
            lock, std::chrono::seconds(seconds), [&] { return Count(what) >= count; });
    }
    size_t Count(uint32 what) const
    {
        size_t count = 0;
        for (auto& arrival : arrivals)
            count += arrival.what == what;
        return count;
    }
    size_t CountNow(uint32 what)
    {
        std::lock_guard lock(mutex);
        return Count(what);
    }

    struct Arrival {
        uint32 what;
        std::chrono::steady_clock::time_point at;
        std::chrono::system_clock::time_point wall;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Arrival> arrivals;
    std::function<void(uint32, size_t)> on_arrival;
};

struct RunningTarget {
    NLooper* looper = new NLooper("timer target");
    TimedRecorder* recorder = new TimedRecorder;

    RunningTarget()
    {
        looper->AddHandler(recorder);
        looper->Run();
    }
    ~RunningTarget()
    {
        looper->Lock();
        looper->RemoveHandler(recorder);
        looper->Quit();
        delete recorder;
    }
};

TEST(Timer, PostsEveryIntervalUntilItsCountIsDone)
{
    RunningTarget target;
    auto start = std::chrono::steady_clock::now();
    NTimer timer(NMessenger(target.recorder), NMessage('TICK'), 20000, 3);
    ASSERT_EQ(timer.InitCheck(), N_OK);
    ASSERT_TRUE(target.recorder->WaitFor('TICK', 3));
    // A fourth beat's worth of time later, a second timer has posted twice: the first is done.
    NTimer later(NMessenger(target.recorder), NMessage('LATE'), 20000, 2);
    ASSERT_TRUE(target.recorder->WaitFor('LATE', 2));
    EXPECT_EQ(target.recorder->CountNow('TICK'), 3u) << "three posts, then no more";
    EXPECT_EQ(timer.Remaining(), 0);
    std::lock_guard lock(target.recorder->mutex);
    auto& arrivals = target.recorder->arrivals;
    for (size_t i = 0; i < 3; i++) {
        // A late looper may take two posts at once, but the k-th never comes before k
        // intervals have passed (less the millisecond a beat may be served early).
        EXPECT_GE(arrivals[i].at - start, std::chrono::microseconds(20000 * (i + 1) - 1000))
            << "post " << i + 1 << " came too soon";
    }
}

TEST(Timer, AnAlignedTimerFirstPostsAtTheNextWholeSecond)
{
    using namespace std::chrono;
    RunningTarget target;
    // Made 0.7 s into a second, an aligned timer posts at the next whole second, 0.3 s later;
    // one that ran from the moment it was made would post 0.7 s after that second. So a post
    // up to 0.7 s late still tells the two apart, and none may come before its second.
    std::unique_ptr<NTimer> timer;
    system_clock::time_point second;
    for (int attempt = 0; !timer && attempt < 5; attempt++) {
        auto now = system_clock::now();
        auto whole = floor<seconds>(now);
        std::this_thread::sleep_until(whole + (now - whole < milliseconds(700) ? 0s : 1s) + 700ms);
        second = ceil<seconds>(system_clock::now());
        timer = std::make_unique<NTimer>(
            NMessenger(target.recorder), NMessage('SECS'), 1000000, 2, N_TIMER_ALIGN_SECOND);
        if (ceil<seconds>(system_clock::now()) != second)
            timer.reset(); // made across a whole second: which one it took is not known
    }
    ASSERT_TRUE(timer) << "never made within one second";
    ASSERT_EQ(timer->InitCheck(), N_OK);
    ASSERT_TRUE(target.recorder->WaitFor('SECS', 2, 5));
    std::lock_guard lock(target.recorder->mutex);
    auto& arrivals = target.recorder->arrivals;
    for (size_t i = 0; i < 2; i++) {
        auto beat = second + seconds(i);
        EXPECT_GE(arrivals[i].wall, beat) << "post " << i + 1 << " came before its second";
        EXPECT_LT(arrivals[i].wall, beat + 700ms) << "post " << i + 1 << " is not at a second";
    }
}

TEST(Timer, TimersOfOneIntervalShareOneWakeUp)
{
    RunningTarget target;
    NMessenger messenger(target.recorder);
    int64 before = nelk::detail::TimerWakeUps();
    auto first = std::make_unique<NTimer>(messenger, NMessage('BEAT'), 50000);
    // Two more that join the first one's beat while it runs, made 15 and 30 ms off it: on
    // beats of their own they would wake apart from it.
    ASSERT_TRUE(target.recorder->WaitFor('BEAT', 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    NTimer second(messenger, NMessage('TWO '), 50000, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    NTimer third(messenger, NMessage('THRE'), 50000, 8);
    ASSERT_TRUE(target.recorder->WaitFor('TWO ', 8));
    ASSERT_TRUE(target.recorder->WaitFor('THRE', 8));
    first.reset();
    // Every wake-up served the first timer, and the others' posts came with its own. (Its
    // last post may still be on its way.)
    int64 wake_ups = nelk::detail::TimerWakeUps() - before;
    int64 beats = int64(target.recorder->CountNow('BEAT'));
    EXPECT_LE(wake_ups, beats + 1) << beats << " beats served 16 more posts";
    EXPECT_GE(wake_ups, 8) << "eight posts of one timer are eight wake-ups";
}

TEST(Timer, DeletingItStopsItAtOnceFromTheTargetsThreadOrAnother)
{
    RunningTarget target;
    NMessenger messenger(target.recorder);
    auto own = std::make_unique<NTimer>(messenger, NMessage('OWN '), 50000);
    target.recorder->on_arrival = [&](uint32 what, size_t) {
        // On the target's own thread, while it handles the second post.
        if (what == 'OWN ' && target.recorder->Count('OWN ') == 2)
            own.reset();
    };
    ASSERT_TRUE(target.recorder->WaitFor('OWN ', 2));
    auto* elsewhere = new NTimer(messenger, NMessage('ELSE'), 10000);
    ASSERT_TRUE(target.recorder->WaitFor('ELSE', 1));
    std::thread([&] { delete elsewhere; }).join();
    size_t else_count = target.recorder->CountNow('ELSE');
    // Twenty beats of a timer that keeps going: the deleted ones posted nothing meanwhile
    // (one post may have been queued before the deletion).
    NTimer clock(messenger, NMessage('CLCK'), 10000, 20);
    ASSERT_TRUE(target.recorder->WaitFor('CLCK', 20));
    EXPECT_LE(target.recorder->CountNow('OWN '), 3u) << "deleted on the target's thread";
    EXPECT_LE(target.recorder->CountNow('ELSE'), else_count + 1) << "deleted on another thread";
}

TEST(Timer, StopsByItselfWhenItsTargetHasGone)
{
    auto target = std::make_unique<RunningTarget>();
    NTimer timer(NMessenger(target->recorder), NMessage('TICK'), 5000);
    ASSERT_TRUE(target->recorder->WaitFor('TICK', 1));
    target.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (timer.Remaining() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(timer.Remaining(), 0) << "the timer stopped once its target was gone";
}

TEST(Timer, MadeWhileItsLooperEndsItRunsAndStopsOrIsRefused)
{
    // Threads make timers as fast as they can while the target's looper quits: each timer
    // must either be refused or have been stopped with the looper, never be left waiting for
    // a looper that will not serve it.
    for (int round = 0; round < 20; round++) {
        auto target = std::make_unique<RunningTarget>();
        NMessenger messenger(target->recorder);
        std::atomic<bool> go { false }, stop { false };
        std::vector<std::vector<std::unique_ptr<NTimer>>> made(4);
        std::vector<std::thread> makers;
        for (auto& timers : made) {
            makers.emplace_back([&] {
                while (!go)
                    std::this_thread::yield();
                while (!stop)
                    timers.push_back(
                        std::make_unique<NTimer>(messenger, NMessage('LATE'), 60000000));
            });
        }
        go = true;
        target.reset();
        stop = true;
        for (auto& maker : makers)
            maker.join();
        for (auto& timers : made) {
            for (auto& timer : timers) {
                ASSERT_TRUE(timer->InitCheck() == N_OK || timer->InitCheck() == N_BAD_HANDLER)
                    << timer->InitCheck();
                if (timer->InitCheck() == N_OK) {
                    ASSERT_EQ(timer->Remaining(), 0)
                        << "round " << round
                        << ": a timer made as its looper ended said N_OK and was left to wait";
                }
            }
        }
    }
}

TEST(Timer, RefusesWhatCannotWork)
{
    RunningTarget target;
    NMessenger messenger(target.recorder);
    EXPECT_EQ(NTimer(messenger, NMessage('T'), 999).InitCheck(), N_BAD_VALUE) << "under 1 ms";
    EXPECT_EQ(NTimer(messenger, NMessage('T'), 1000, 0).InitCheck(), N_BAD_VALUE) << "0 posts";
    EXPECT_EQ(NTimer(NMessenger(), NMessage('T'), 1000).InitCheck(), N_BAD_HANDLER);
    EXPECT_EQ(NTimer(messenger, NMessage('T'), 60000000, 1).Remaining(), 1) << "not yet posted";
}

} // namespace
