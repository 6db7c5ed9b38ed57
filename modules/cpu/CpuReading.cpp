/*
 * Parses the kernel's processor counters and load averages, compares two sets of counters to get
 * loads, and words the tooltip. One reading gives no load by itself: the caller keeps the previous
 * one and passes both to LoadBetween or CoreLoadsBetween. Text that cannot be read gives an empty
 * optional, which the tooltip writes as "?", or an empty vector, which leaves out the core lines.
 */
#include "cpu/CpuReading.h"

#include "support/Format.h"
#include "support/Reading.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace stock {

namespace {

// The times of one "cpu" line after its name.
std::optional<CpuTimes> TimesOf(std::string_view line)
{
    // user nice system idle iowait irq softirq steal; guest time is counted in user already.
    uint64_t states[8] = {};
    int read = 0;
    for (; read < 8; read++) {
        auto value = NextNumber(line);
        if (!value)
            break;
        states[read] = *value;
    }
    // Four states are enough; later ones that are missing stay 0 and add nothing to the sums.
    if (read < 4)
        return std::nullopt;
    CpuTimes times;
    for (uint64_t state : states)
        times.total += state;
    // Waiting for the disk counts as idle. For "100 0 50 800 50" the total is 1000, idle is 850
    // and busy is 150.
    uint64_t idle = states[3] + states[4];
    times.busy = times.total - idle;
    return times;
}

} // namespace

std::optional<CpuTimes> ParseCpuTimes(std::string_view stat)
{
    auto line = LineAfter(stat, "cpu ");
    if (!line)
        return std::nullopt;
    return TimesOf(*line);
}

std::vector<CpuTimes> ParseCoreTimes(std::string_view stat)
{
    std::vector<CpuTimes> cores;
    for (size_t start = 0; start < stat.size();) {
        size_t end = stat.find('\n', start);
        std::string_view line = stat.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? stat.size() : end + 1;
        // "cpu" and a number: a core; "cpu " is the sum of them.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9')
            continue;
        size_t name_end = line.find(' ');
        // One broken line drops the whole list: CoreLoadsBetween pairs cores by position, and a
        // gap would set later cores against the wrong earlier reading.
        if (name_end == std::string_view::npos)
            return {};
        auto times = TimesOf(line.substr(name_end));
        if (!times)
            return {};
        cores.push_back(*times);
    }
    return cores;
}

std::vector<std::optional<float>> CoreLoadsBetween(
    const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after)
{
    std::vector<std::optional<float>> loads(after.size());
    for (size_t i = 0; i < after.size() && i < before.size(); i++)
        loads[i] = LoadBetween(before[i], after[i]);
    return loads;
}

std::optional<LoadAverages> ParseLoadAverages(std::string_view loadavg)
{
    double values[3];
    const char* at = loadavg.data();
    const char* end = loadavg.data() + loadavg.size();
    for (double& value : values) {
        while (at < end && *at == ' ')
            at++;
        auto [next, error] = std::from_chars(at, end, value);
        // from_chars also reads "nan" and "inf": the negated comparison catches the first, isinf
        // the second. The last test refuses a number with something stuck to it, such as "0.52x".
        if (error != std::errc() || !(value >= 0) || std::isinf(value)
            || (next < end && *next != ' ' && *next != '\n'))
            return std::nullopt;
        at = next;
    }
    return LoadAverages { values[0], values[1], values[2] };
}

std::string CpuToolTip(std::optional<float> total, const std::vector<std::optional<float>>& cores,
    std::optional<LoadAverages> load)
{
    auto figure = [](std::optional<float> share) {
        return share ? FixedPercentText(*share) : Padded("?", 4);
    };
    std::string text = "Processors: " + (total ? PercentText(*total) + " busy" : "?");
    constexpr size_t a_line = 4;
    for (size_t first = 0; first < cores.size(); first += a_line) {
        // The last core of the row, itself included. Five cores make "Cores 0-3:" and then "Core
        // 4:", the case where first equals last.
        size_t last = std::min(first + a_line, cores.size()) - 1;
        text += first == last
            ? "\nCore " + std::to_string(first) + ":"
            : "\nCores " + std::to_string(first) + "-" + std::to_string(last) + ":";
        for (size_t i = first; i <= last; i++) {
            // NOTE: appended apart: GCC 12 at -O3 warns (restrict) inside " " + a temporary.
            text += ' ';
            text += figure(cores[i]);
        }
    }
    char averages[80] = "?";
    if (load)
        std::snprintf(averages, sizeof averages, "%.2f %.2f %.2f (1, 5, 15 minutes)", load->one,
            load->five, load->fifteen);
    return text + "\nLoad: " + averages;
}

std::optional<float> LoadBetween(CpuTimes before, CpuTimes after)
{
    // Checked before subtracting, because the counts are unsigned and a step back would wrap to a
    // huge number. Equal totals would divide by zero.
    if (after.total <= before.total || after.busy < before.busy)
        return std::nullopt;
    uint64_t total = after.total - before.total;
    uint64_t busy = after.busy - before.busy;
    if (busy > total)
        return std::nullopt;
    // From 150 busy of 1000 to 175 of 1100, this is 25 / 100, or 0.25.
    return float(double(busy) / double(total));
}

} // namespace stock
