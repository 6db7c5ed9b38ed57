// The schedule's arithmetic as tables: when a timer's beats come, on times the test chooses.
#include "app/Schedule.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using nelk::detail::Beats;
namespace schedule = nelk::detail;

// Times and intervals are int64 counts of microseconds.
constexpr int64 second = 1000000;
constexpr int64 minute = 60 * second;
// 2026-12-18 12:34:56.7 UTC.
constexpr int64 noonish = 1797597296700000;

// The boundary is strictly later than now, so 2 s exactly gives 3 s. Negative times must round
// towards the future too: -2500000 gives -2000000, whereas dividing with truncation and adding one
// would give -1000000. Near INT64_MAX the next whole minute does not fit, so the result is
// INT64_MAX; from INT64_MIN the first whole second is -9223372036854000000, 775808 microseconds
// on.
TEST(Schedule, TheNextBoundaryIsTheFirstWholeSecondOrMinuteAfterNowNeverNowItself)
{
    struct Case {
        const char* name;
        timer_alignment alignment;
        int64 now;
        int64 boundary;
    } cases[] = {
        { "within a second", N_TIMER_ALIGN_SECOND, 1500000, 2 * second },
        { "a microsecond before it", N_TIMER_ALIGN_SECOND, 2 * second - 1, 2 * second },
        { "on a whole second: the next one", N_TIMER_ALIGN_SECOND, 2 * second, 3 * second },
        { "within a minute", N_TIMER_ALIGN_MINUTE, noonish, noonish - 56700000 + minute },
        { "on a whole minute: the next one", N_TIMER_ALIGN_MINUTE, 5 * minute, 6 * minute },
        { "a microsecond before a minute", N_TIMER_ALIGN_MINUTE, minute - 1, minute },
        { "a clock set before 1970", N_TIMER_ALIGN_SECOND, -2500000, -2 * second },
        { "a microsecond before 1970", N_TIMER_ALIGN_MINUTE, -1, 0 },
        { "on a whole minute before 1970", N_TIMER_ALIGN_MINUTE, -minute, 0 },
        { "the end of time saturates", N_TIMER_ALIGN_MINUTE, INT64_MAX - 5, INT64_MAX },
        { "the start of time", N_TIMER_ALIGN_SECOND, INT64_MIN, INT64_MIN + 775808 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule::NextBoundary(c.alignment, c.now), c.boundary) << c.name;
}

// The phase fixes where beats fall in both directions, not where they begin: with phase 1000 and
// interval 100, a time of -250 gives -200.
TEST(Schedule, ABeatAfterATimeIsTheFirstOfTheScheduleStrictlyLater)
{
    struct Case {
        const char* name;
        Beats beats;
        // The last row's phase and start lie further apart than int64 can hold, so a plain
        // subtraction would overflow. Beats there are 806 modulo 1000; INT64_MIN is 192 modulo
        // 1000, and 614 more reaches 806.
        int64 from;
        int64 beat;
    } cases[] = {
        { "just before the phase", { 1000, 100 }, 999, 1000 },
        { "on the phase: the next", { 1000, 100 }, 1000, 1100 },
        { "between two beats", { 1000, 100 }, 1050, 1100 },
        { "long before the phase, on its beats", { 1000, 100 }, 0, 100 },
        { "before 0", { 1000, 100 }, -250, -200 },
        { "an interval of a century", { 0, N_TIMER_MAX_INTERVAL }, 1, N_TIMER_MAX_INTERVAL },
        { "past the end saturates", { INT64_MAX - 10, 100 }, INT64_MAX - 10, INT64_MAX },
        { "an interval of INT64_MAX", { 5, INT64_MAX }, 6, INT64_MAX },
        { "from far below a phase far above", { INT64_MAX - 1, 1000 }, INT64_MIN, INT64_MIN + 614 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule::BeatAfter(c.beats, c.from), c.beat) << c.name;
}

TEST(Schedule, ANewScheduleBeginsAtTheNextBoundaryOrOneIntervalOn)
{
    // 12:34:56.7 drops its 56.7 seconds and gains a minute, giving 12:35:00.
    Beats aligned = schedule::StartAt(minute, N_TIMER_ALIGN_MINUTE, noonish);
    EXPECT_EQ(aligned.phase, noonish - 56700000 + minute) << "at the minute";
    Beats every_second = schedule::StartAt(second, N_TIMER_ALIGN_SECOND, noonish);
    EXPECT_EQ(every_second.phase, noonish - 700000 + second) << "at the second";
    Beats unaligned = schedule::StartAt(250000, N_TIMER_UNALIGNED, 1234);
    EXPECT_EQ(unaligned.phase, 1234 + 250000) << "one interval after it was made";
    Beats longest = schedule::StartAt(N_TIMER_MAX_INTERVAL, N_TIMER_UNALIGNED, INT64_MAX - 9);
    EXPECT_EQ(longest.phase, INT64_MAX) << "saturated, not wrapped into the past";
}

// Unaligned timers take the schedule's next beat only when at least half an interval remains: at
// 500000 the beat at 1000000 is still taken, at 600000 it is 400000 away and gives way to 2000000.
// Aligned ones skip that rule: one made at 60000001 on a two-minute interval takes 120000000,
// although that is a microsecond short of half an interval.
TEST(Schedule, ATimerThatJoinsComesAtLeastHalfAnIntervalOnOrAtTheNextBoundary)
{
    struct Case {
        const char* name;
        Beats beats;
        int64 now;
        int64 first;
    } cases[] = {
        { "the next beat is far enough", { 0, second }, 100000, second },
        { "exactly half an interval away", { 0, second }, 500000, second },
        { "too soon: the one after", { 0, second }, 600000, 2 * second },
        { "made on a beat: the next", { 0, second }, second, 2 * second },
        { "aligned to seconds: the next whole second", { 5 * second, second, N_TIMER_ALIGN_SECOND },
            7300000, 8 * second },
        { "aligned, made on a whole second: the next", { 5 * second, second, N_TIMER_ALIGN_SECOND },
            7 * second, 8 * second },
        { "every two minutes from the next minute on", { 0, 2 * minute, N_TIMER_ALIGN_MINUTE },
            minute + 1, 2 * minute },
        { "every two minutes, the next minute is off the beat",
            { 0, 2 * minute, N_TIMER_ALIGN_MINUTE }, 2 * minute + 1, 4 * minute },
        { "at the end of time", { 0, second }, INT64_MAX - 3, INT64_MAX },
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule::FirstBeat(c.beats, c.now), c.first) << c.name;
}

// An unaligned beat may be served up to 1000 microseconds early, that limit included: 999000 is
// due for a beat at 1000000, 998999 is not. An aligned beat gets no slack, since just before the
// boundary the wall clock still shows the old second or minute.
TEST(Schedule, AnAlignedBeatIsNeverDueEarlyAnUnalignedOneAMillisecondEarly)
{
    Beats minutes { 0, minute, N_TIMER_ALIGN_MINUTE };
    Beats seconds { 0, second, N_TIMER_ALIGN_SECOND };
    Beats unaligned { 0, second };
    struct Case {
        const char* name;
        // A reference, so the Beats objects above must outlive the table.
        const Beats& beats;
        int64 due;
        int64 now;
        bool is_due;
    } cases[] = {
        { "a minute, a microsecond before it", minutes, 5 * minute, 5 * minute - 1, false },
        { "a minute, a millisecond before it", minutes, 5 * minute, 5 * minute - 1000, false },
        { "a minute, at it", minutes, 5 * minute, 5 * minute, true },
        { "a second, a microsecond before it", seconds, second, second - 1, false },
        { "a second, after it", seconds, second, second + 3, true },
        { "unaligned, a millisecond early", unaligned, second, second - 1000, true },
        { "unaligned, more than a millisecond early", unaligned, second, second - 1001, false },
        { "unaligned, at the end of time", unaligned, INT64_MAX, INT64_MAX - 1000, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule::IsDue(c.beats, c.due, c.now), c.is_due) << c.name;
    // Wherever in a minute a timer is made and whenever its looper looks, its first beat is
    // never due before the minute has begun.
    for (int64 made = noonish - minute; made < noonish + minute; made += 999983) {
        int64 first = schedule::FirstBeat(minutes, made);
        EXPECT_EQ(first % minute, 0) << "made at " << made;
        EXPECT_FALSE(schedule::IsDue(minutes, first, first - 1)) << "made at " << made;
    }
}

// The next beat lies after both the beat served and the current time. The due time matters when
// serving is early: for a beat at 1000000 served at 999000, looking only past the clock would give
// 1000000 again. The clock matters when serving is late: at 5500000 the beats from 2 to 5 s are
// dropped and 6 s comes next.
TEST(Schedule, ABusyLooperSkipsTheBeatsItMissed)
{
    Beats beats { 0, second };
    struct Case {
        const char* name;
        int64 due;
        int64 now;
        int64 next;
    } cases[] = {
        { "served on time", second, second, 2 * second },
        { "served a little late", second, 1200000, 2 * second },
        { "served a millisecond early: not again at the same beat", second, second - 1000,
            2 * second },
        { "four beats late: the missed ones skipped", second, 5500000, 6 * second },
        { "on a later beat exactly: the one after", second, 5 * second, 6 * second },
        { "at the end of time", INT64_MAX - 2, INT64_MAX - 1, INT64_MAX },
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule::NextBeat(beats, c.due, c.now), c.next) << c.name;
}

// Signed overflow is undefined in C++, so the limit must be detected without relying on a wrapped
// sum. Operands of opposite sign cannot overflow, and -5 + 3 stays -2.
TEST(Schedule, SumsSaturateAtTheEndsOfInt64)
{
    EXPECT_EQ(schedule::SaturatingAdd(INT64_MAX, 1), INT64_MAX);
    EXPECT_EQ(schedule::SaturatingAdd(INT64_MAX - 1, INT64_MAX), INT64_MAX);
    EXPECT_EQ(schedule::SaturatingAdd(INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(schedule::SaturatingAdd(-5, 3), -2);
}

} // namespace
