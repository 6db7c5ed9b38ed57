#include "cpu/CpuReading.h"

#include "support/Reading.h"

namespace stock {

std::optional<CpuTimes> ParseCpuTimes(std::string_view stat)
{
    auto line = LineAfter(stat, "cpu ");
    if (!line)
        return std::nullopt;
    // user nice system idle iowait irq softirq steal; guest time is counted in user already.
    uint64_t states[8] = {};
    int read = 0;
    for (; read < 8; read++) {
        auto value = NextNumber(*line);
        if (!value)
            break;
        states[read] = *value;
    }
    if (read < 4)
        return std::nullopt;
    CpuTimes times;
    for (uint64_t state : states)
        times.total += state;
    uint64_t idle = states[3] + states[4];
    times.busy = times.total - idle;
    return times;
}

std::optional<float> LoadBetween(CpuTimes before, CpuTimes after)
{
    if (after.total <= before.total || after.busy < before.busy)
        return std::nullopt;
    uint64_t total = after.total - before.total;
    uint64_t busy = after.busy - before.busy;
    if (busy > total)
        return std::nullopt;
    return float(double(busy) / double(total));
}

} // namespace stock
