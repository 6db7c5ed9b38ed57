/*
 * Works out beat times in 128 bits and clamps them to int64 at the end, so sums cannot overflow on
 * the way. BeatAfter does the central step, and FirstBeat and NextBeat only choose where it starts
 * from.
 */
#include "app/Schedule.h"

#include <algorithm>
#include <cstdint>

namespace nelk::detail {

namespace {

int64 Held(__int128 value)
{
    return int64(std::clamp<__int128>(value, INT64_MIN, INT64_MAX));
}

// value / unit rounded towards minus infinity, for a unit above 0.
__int128 FloorDivide(__int128 value, __int128 unit)
{
    __int128 quotient = value / unit;
    // Division truncates towards zero: -7 / 5 gives -1 with remainder -2, corrected to -2.
    return value % unit < 0 ? quotient - 1 : quotient;
}

} // namespace

int64 SaturatingAdd(int64 a, int64 b)
{
    return Held(__int128(a) + b);
}

int64 NextBoundary(timer_alignment alignment, int64 now)
{
    __int128 unit = alignment == N_TIMER_ALIGN_MINUTE ? 60000000 : 1000000;
    return Held((FloorDivide(now, unit) + 1) * unit);
}

int64 BeatAfter(const Beats& beats, int64 from)
{
    __int128 interval = std::max<bigtime_t>(beats.interval, 1);
    __int128 passed = FloorDivide(__int128(from) - beats.phase, interval);
    // With phase 10 and interval 5, from 20 gives 25: strictly later.
    return Held(beats.phase + (passed + 1) * interval);
}

Beats StartAt(bigtime_t interval, timer_alignment alignment, int64 now)
{
    Beats beats { 0, interval, alignment };
    beats.phase = beats.Aligned() ? NextBoundary(alignment, now) : SaturatingAdd(now, interval);
    return beats;
}

int64 FirstBeat(const Beats& beats, int64 now)
{
    if (beats.Aligned())
        return BeatAfter(beats, SaturatingAdd(NextBoundary(beats.alignment, now), -1));
    // The -1 lets a beat exactly half an interval away count.
    return BeatAfter(beats, SaturatingAdd(now, beats.interval / 2 - 1));
}

bool IsDue(const Beats& beats, int64 due, int64 now)
{
    return due <= (beats.Aligned() ? now : SaturatingAdd(now, early_slack));
}

int64 NextBeat(const Beats& beats, int64 due, int64 now)
{
    // Taking due keeps a beat served early from coming twice.
    return BeatAfter(beats, std::max(due, now));
}

} // namespace nelk::detail
