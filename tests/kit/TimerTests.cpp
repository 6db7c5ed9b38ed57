#include "Recorder.h"
#include "tests/support/RunningLooper.h"

#include "app/TimerService.h"

#include <nelk/testing/clock.h>
#include <nelk/testing/offscreen.h>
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

struct RunningTarget : looper_testing::RunningLooper<TimedRecorder> {
    RunningTarget()
        : looper_testing::RunningLooper<TimedRecorder>("timer target")
    {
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
    // Another thread keeps a message in the looper's queue, so that it looks at its timers
    // many times within the last millisecond before each second, where an unaligned timer's
    // slack would serve a beat: the aligned one waits all the same.
    std::atomic<bool> done { false };
    std::thread nudger([&] {
        NMessenger messenger(target.recorder);
        while (!done) {
            if (target.looper->CountQueued() == 0)
                messenger.SendMessage('NUDG');
            std::this_thread::yield();
        }
    });
    bool posted = target.recorder->WaitFor('SECS', 2, 5);
    done = true;
    nudger.join();
    ASSERT_TRUE(posted) << "two posts within five seconds";
    std::lock_guard lock(target.recorder->mutex);
    auto& arrivals = target.recorder->arrivals;
    std::vector<system_clock::time_point> posts;
    for (auto& arrival : arrivals) {
        if (arrival.what == 'SECS')
            posts.push_back(arrival.wall);
    }
    ASSERT_GE(posts.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        auto beat = second + seconds(i);
        EXPECT_GE(posts[i], beat) << "post " << i + 1 << " came before its second";
        EXPECT_LT(posts[i], beat + 700ms) << "post " << i + 1 << " is not at a second";
    }
}

using nelk::testing::TestClock;

constexpr bigtime_t ms = 1000;
constexpr bigtime_t second = 1000000;
constexpr bigtime_t minute = 60 * second;
// 2026-12-18 12:34:00 UTC, a whole minute.
constexpr bigtime_t a_minute = 1797597240000000;

// Moves the test clock on by step, count times, letting the loopers handle what came due
// after each step.
::testing::AssertionResult Advance(TestClock& clock, bigtime_t step, int count = 1)
{
    for (int i = 0; i < count; i++) {
        if (status_t status = clock.Advance(step); status != N_OK)
            return ::testing::AssertionFailure() << "the clock did not move: " << status;
        if (!nelk::testing::WaitUntilIdle())
            return ::testing::AssertionFailure() << "the loopers never went idle";
    }
    return ::testing::AssertionSuccess();
}

TEST(Timer, TimersOfOneIntervalShareOneWakeUp)
{
    TestClock clock;
    ASSERT_EQ(clock.InitCheck(), N_OK);
    RunningTarget target;
    NMessenger messenger(target.recorder);
    int64 before = nelk::detail::TimerWakeUps();
    auto first = std::make_unique<NTimer>(messenger, NMessage('BEAT'), 50 * ms);
    // Two more that join the first one's beat while it runs, made 15 and 30 ms off it: on
    // beats of their own they would wake apart from it. The second's next beat is 35 ms
    // away, far enough; the third's is 20 ms away, less than half an interval: it waits for
    // the one after.
    ASSERT_TRUE(Advance(clock, 50 * ms));
    ASSERT_TRUE(Advance(clock, 15 * ms));
    NTimer second(messenger, NMessage('TWO '), 50 * ms, 8);
    ASSERT_TRUE(Advance(clock, 15 * ms));
    NTimer third(messenger, NMessage('THRE'), 50 * ms, 8);
    // 5 ms at a time, up to the first timer's ninth beat.
    ASSERT_TRUE(Advance(clock, 5 * ms, 74));
    EXPECT_EQ(target.recorder->CountNow('BEAT'), 9u);
    EXPECT_EQ(target.recorder->CountNow('TWO '), 8u) << "from 100 to 450 ms";
    EXPECT_EQ(target.recorder->CountNow('THRE'), 7u) << "from 150 to 450 ms";
    EXPECT_EQ(nelk::detail::TimerWakeUps() - before, 9) << "one wake-up a beat for all three";
}

TEST(Timer, DeletingItStopsItAtOnceFromTheTargetsThreadOrAnother)
{
    TestClock clock;
    ASSERT_EQ(clock.InitCheck(), N_OK);
    RunningTarget target;
    NMessenger messenger(target.recorder);
    auto own = std::make_unique<NTimer>(messenger, NMessage('OWN '), 50 * ms);
    target.recorder->on_arrival = [&](uint32 what, size_t) {
        // On the target's own thread, while it handles the second post.
        if (what == 'OWN ' && target.recorder->Count('OWN ') == 2)
            own.reset();
    };
    ASSERT_TRUE(Advance(clock, 50 * ms, 2));
    ASSERT_EQ(target.recorder->CountNow('OWN '), 2u);
    auto* elsewhere = new NTimer(messenger, NMessage('ELSE'), 10 * ms);
    ASSERT_TRUE(Advance(clock, 10 * ms));
    std::thread([&] { delete elsewhere; }).join();
    // Twenty beats of a timer that keeps going, and five of the first one's: the deleted ones
    // posted nothing meanwhile.
    NTimer clock_timer(messenger, NMessage('CLCK'), 10 * ms, 20);
    ASSERT_TRUE(Advance(clock, 10 * ms, 25));
    EXPECT_EQ(target.recorder->CountNow('CLCK'), 20u);
    EXPECT_EQ(target.recorder->CountNow('OWN '), 2u) << "deleted on the target's thread";
    EXPECT_EQ(target.recorder->CountNow('ELSE'), 1u) << "deleted on another thread";
}

TEST(Timer, StopsByItselfWhenItsTargetHasGone)
{
    TestClock clock;
    ASSERT_EQ(clock.InitCheck(), N_OK);
    auto target = std::make_unique<RunningTarget>();
    NTimer timer(NMessenger(target->recorder), NMessage('TICK'), 5 * ms);
    ASSERT_TRUE(Advance(clock, 5 * ms));
    ASSERT_EQ(target->recorder->CountNow('TICK'), 1u);
    target.reset();
    EXPECT_EQ(timer.Remaining(), 0) << "the timer stopped with its target's looper";
}

TEST(Timer, AnAlignedTimerIsNeverServedBeforeItsBoundary)
{
    TestClock clock(a_minute + 59 * second + 200 * ms);
    ASSERT_EQ(clock.InitCheck(), N_OK);
    RunningTarget target;
    NMessenger messenger(target.recorder);
    NTimer minutes(messenger, NMessage('MINT'), minute, -1, N_TIMER_ALIGN_MINUTE);
    ASSERT_TRUE(Advance(clock, 799 * ms));
    ASSERT_TRUE(Advance(clock, 999));
    EXPECT_EQ(target.recorder->CountNow('MINT'), 0u) << "a microsecond before the minute";
    ASSERT_TRUE(Advance(clock, 1));
    EXPECT_EQ(target.recorder->CountNow('MINT'), 1u) << "at the minute";
    ASSERT_TRUE(Advance(clock, minute - 1));
    EXPECT_EQ(target.recorder->CountNow('MINT'), 1u) << "a microsecond before the next";
    ASSERT_TRUE(Advance(clock, 1));
    EXPECT_EQ(target.recorder->CountNow('MINT'), 2u) << "at the next minute";
}

TEST(Timer, ABusyLooperSkipsTheBeatsItMissed)
{
    TestClock clock;
    ASSERT_EQ(clock.InitCheck(), N_OK);
    RunningTarget target;
    NTimer timer(NMessenger(target.recorder), NMessage('TICK'), 10 * ms);
    ASSERT_TRUE(Advance(clock, 55 * ms));
    EXPECT_EQ(target.recorder->CountNow('TICK'), 1u) << "five beats passed: one post";
    // An unaligned beat may be served a millisecond early, not more.
    ASSERT_TRUE(Advance(clock, 3 * ms));
    EXPECT_EQ(target.recorder->CountNow('TICK'), 1u) << "the next beat is at 60 ms";
    ASSERT_TRUE(Advance(clock, 2 * ms));
    EXPECT_EQ(target.recorder->CountNow('TICK'), 2u) << "on the schedule again";
}

TEST(Timer, AlignedTimersAlignAgainWhenTheWallClockIsSetBackOrForward)
{
    TestClock clock(a_minute + 30 * second);
    ASSERT_EQ(clock.InitCheck(), N_OK);
    RunningTarget target;
    NTimer minutes(NMessenger(target.recorder), NMessage('MINT'), minute, -1, N_TIMER_ALIGN_MINUTE);
    // An hour back: the next post is at the next minute of the new time, not an hour later.
    ASSERT_EQ(clock.SetWall(a_minute - 3600 * second + 40 * second), N_OK);
    ASSERT_TRUE(Advance(clock, 20 * second - 1));
    EXPECT_EQ(target.recorder->CountNow('MINT'), 0u) << "set back: a microsecond early";
    ASSERT_TRUE(Advance(clock, 1));
    EXPECT_EQ(target.recorder->CountNow('MINT'), 1u) << "set back: at the new minute";
    // Two hours forward: no post for the minutes jumped over, one at the next minute.
    ASSERT_EQ(clock.SetWall(a_minute + 7200 * second + 10 * second), N_OK);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(target.recorder->CountNow('MINT'), 1u) << "set forward: none for the jump";
    ASSERT_TRUE(Advance(clock, 50 * second));
    EXPECT_EQ(target.recorder->CountNow('MINT'), 2u) << "set forward: at the new minute";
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
    struct Case {
        const char* name;
        NMessenger target;
        bigtime_t interval;
        int32 count;
        timer_alignment alignment;
        status_t status;
    } cases[] = {
        { "under 1 ms", messenger, 999, -1, N_TIMER_UNALIGNED, N_BAD_VALUE },
        { "a negative interval", messenger, -1000, -1, N_TIMER_UNALIGNED, N_BAD_VALUE },
        { "over a century", messenger, N_TIMER_MAX_INTERVAL + 1, -1, N_TIMER_UNALIGNED,
            N_BAD_VALUE },
        { "INT64_MAX", messenger, INT64_MAX, -1, N_TIMER_UNALIGNED, N_BAD_VALUE },
        { "INT64_MAX, aligned", messenger, INT64_MAX, -1, N_TIMER_ALIGN_MINUTE, N_BAD_VALUE },
        { "0 posts", messenger, 1000, 0, N_TIMER_UNALIGNED, N_BAD_VALUE },
        { "a count below -1", messenger, 1000, -2, N_TIMER_UNALIGNED, N_BAD_VALUE },
        { "no such alignment", messenger, 1000, -1, timer_alignment(3), N_BAD_VALUE },
        { "a messenger that names nothing", NMessenger(), 1000, -1, N_TIMER_UNALIGNED,
            N_BAD_HANDLER },
        { "a century", messenger, N_TIMER_MAX_INTERVAL, 1, N_TIMER_UNALIGNED, N_OK },
        { "a century, aligned", messenger, N_TIMER_MAX_INTERVAL, 1, N_TIMER_ALIGN_SECOND, N_OK },
        { "a millisecond, once", messenger, 1000, 1, N_TIMER_UNALIGNED, N_OK },
    };
    for (const Case& c : cases) {
        NTimer timer(c.target, NMessage('T'), c.interval, c.count, c.alignment);
        EXPECT_EQ(timer.InitCheck(), c.status) << c.name;
        EXPECT_EQ(timer.Remaining(), c.status == N_OK ? c.count : 0) << c.name;
    }
    // The longest timer waits: its looper neither spins on it nor posts it early.
    int64 before = nelk::detail::TimerWakeUps();
    NTimer longest(messenger, NMessage('LONG'), N_TIMER_MAX_INTERVAL, 1);
    NTimer probe(messenger, NMessage('PRBE'), 1000, 3);
    ASSERT_TRUE(target.recorder->WaitFor('PRBE', 3));
    EXPECT_EQ(target.recorder->CountNow('LONG'), 0u);
    EXPECT_EQ(longest.Remaining(), 1) << "not yet posted";
    EXPECT_LE(nelk::detail::TimerWakeUps() - before, 3) << "the century timer woke nothing";
}

} // namespace
