// The processor's load, from /proc/stat: the first line, "cpu", sums every core's time in
// ticks spent in each state since boot; the load between two readings is the share of the
// ticks between them that were not idle.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

} // namespace stock
