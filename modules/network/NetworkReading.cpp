#include "network/NetworkReading.h"

#include "support/Reading.h"

#include <cmath>
#include <cstdio>

namespace stock {

std::optional<NetworkTotals> ParseNetworkTotals(std::string_view dev)
{
    NetworkTotals totals;
    int lines = 0;
    for (size_t start = 0; start < dev.size();) {
        size_t end = dev.find('\n', start);
        std::string_view line
            = dev.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? dev.size() : end + 1;
        if (++lines <= 2 || line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        std::string_view name = line.substr(0, colon);
        name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
        std::string_view counters = line.substr(colon + 1);
        uint64_t values[16];
        for (uint64_t& value : values) {
            auto number = NextNumber(counters);
            if (!number)
                return std::nullopt;
            value = *number;
        }
        if (name == "lo")
            continue;
        totals.received += values[0];
        totals.sent += values[8];
    }
    if (lines < 2)
        return std::nullopt;
    return totals;
}

std::optional<NetworkRates> RatesBetween(NetworkTotals before, NetworkTotals after, double seconds)
{
    if (!(seconds > 0) || after.received < before.received || after.sent < before.sent)
        return std::nullopt;
    return NetworkRates { double(after.received - before.received) / seconds,
        double(after.sent - before.sent) / seconds };
}

std::string FormatRate(double rate)
{
    if (!(rate >= 0) || std::isinf(rate))
        return "?";
    static const char units[] = { 'k', 'M', 'G', 'T' };
    if (rate < 1024)
        return std::to_string(int64_t(rate));
    double scaled = rate;
    int unit = -1;
    while (scaled >= 1024 && unit < 3) {
        scaled /= 1024;
        unit++;
    }
    char text[32];
    if (scaled < 10)
        std::snprintf(text, sizeof text, "%.1f%c", std::floor(scaled * 10) / 10, units[unit]);
    else
        std::snprintf(text, sizeof text, "%d%c", int(scaled), units[unit]);
    return text;
}

std::string FormatRates(const std::optional<NetworkRates>& rates)
{
    if (!rates)
        return "?";
    return "\u2193" + FormatRate(rates->received) + " \u2191" + FormatRate(rates->sent);
}

} // namespace stock
