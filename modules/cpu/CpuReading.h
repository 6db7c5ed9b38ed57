// The processor's load, from /proc/stat: the first line, "cpu", sums every core's time in
// ticks spent in each state since boot; the load between two readings is the share of the
// ticks between them that were not idle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stock {

struct CpuTimes {
    uint64_t busy = 0;
    uint64_t total = 0;
};

// Nothing when the text holds no "cpu" line with at least the four first states (user, nice,
// system, idle), each a number.
std::optional<CpuTimes> ParseCpuTimes(std::string_view stat);

// The load between two readings, 0 to 1; nothing when no tick passed or a count went back.
std::optional<float> LoadBetween(CpuTimes before, CpuTimes after);

// Each core's times, from the lines "cpu0", "cpu1", ... in the order the file gives them; none
// when a core's line is broken (as ParseCpuTimes would find it) or there is none.
std::vector<CpuTimes> ParseCoreTimes(std::string_view stat);
// The load of each core between two readings of them; nothing for a core without a reading in
// both (cores that came or went).
std::vector<std::optional<float>> CoreLoadsBetween(
    const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after);

// The run queue's length averaged over one, five and fifteen minutes, from /proc/loadavg
// ("0.52 0.41 0.30 2/345 6789").
struct LoadAverages {
    double one = 0;
    double five = 0;
    double fifteen = 0;
};
std::optional<LoadAverages> ParseLoadAverages(std::string_view loadavg);

// What the processor's tooltip says, from the last second's loads:
//   Processors: 23% busy
//   Cores 0-3:  30%  16%   5% 100%
//   Load: 0.52 0.41 0.30 (1, 5, 15 minutes)
// four cores a line, each figure three wide; "?" for what has no reading.
std::string CpuToolTip(std::optional<float> total, const std::vector<std::optional<float>>& cores,
    std::optional<LoadAverages> load);

} // namespace stock
