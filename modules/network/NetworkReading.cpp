/*
 * Turns the kernel's interface table into counters, two readings of them into rates, and both into
 * short text for the bar and the tooltip. ParseInterfaces does the parsing and ParseNetworkTotals
 * sums its result. Nothing is kept between calls, so the caller holds the earlier reading and the
 * time between the two. A failure travels as an empty optional and ends up as "?" in the text.
 */
#include "network/NetworkReading.h"

#include "support/Format.h"
#include "support/Reading.h"

#include <cmath>
#include <cstdio>

namespace stock {

std::optional<NetworkTotals> ParseNetworkTotals(std::string_view dev)
{
    auto interfaces = ParseInterfaces(dev);
    if (!interfaces)
        return std::nullopt;
    NetworkTotals totals;
    for (const InterfaceCounters& each : *interfaces) {
        totals.received += each.totals.received;
        totals.sent += each.totals.sent;
    }
    return totals;
}

std::optional<std::vector<InterfaceCounters>> ParseInterfaces(std::string_view dev)
{
    std::vector<InterfaceCounters> interfaces;
    int lines = 0;
    for (size_t start = 0; start < dev.size();) {
        size_t end = dev.find('\n', start);
        std::string_view line
            = dev.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? dev.size() : end + 1;
        // Blank lines count too, so the two headings must be the very first lines.
        if (++lines <= 2 || line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        std::string_view name = line.substr(0, colon);
        name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
        std::string_view counters = line.substr(colon + 1);
        uint64_t values[16];
        // All sixteen must parse although two are kept: one short line fails the whole reading, so
        // partial totals never pass for full ones.
        for (uint64_t& value : values) {
            auto number = NextNumber(counters);
            if (!number)
                return std::nullopt;
            value = *number;
        }
        // Checked after the counters, so a malformed loopback line also fails the reading.
        if (name == "lo")
            continue;
        interfaces.push_back({ std::string(name), { values[0], values[8] } });
    }
    if (lines < 2)
        return std::nullopt;
    return interfaces;
}

uint64_t CountedSince(uint64_t before, uint64_t now)
{
    // From 100 to 150 is 50; from 100 back to 30 is 30, where plain unsigned subtraction would
    // wrap to a huge number.
    return now >= before ? now - before : now;
}

std::optional<NetworkRates> RatesBetween(NetworkTotals before, NetworkTotals after, double seconds)
{
    // Written as a negation so that a NaN time is refused as well as zero.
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
    if (rate < 1000)
        return std::to_string(int64_t(rate));
    // Three figures at most: from 1000 of a unit on, the next unit.
    double scaled = rate;
    int unit = -1;
    // 999.5 would round to a fourth figure, so it moves up a unit: 1000 becomes 0.98 and prints as
    // "1.0k". Rates below 1000 have returned already, so the loop runs at least once and unit is
    // never -1 below.
    while (scaled >= 999.5 && unit < 3) {
        scaled /= 1024;
        unit++;
    }
    char text[32];
    // From 9.95 on, one decimal would print "10.0"; whole numbers give "10".
    if (scaled < 9.95)
        std::snprintf(text, sizeof text, "%.1f%c", scaled, units[unit]);
    else
        std::snprintf(text, sizeof text, "%d%c", int(std::lround(scaled)), units[unit]);
    return text;
}

std::string FormatRates(const std::optional<NetworkRates>& rates)
{
    if (!rates)
        return "?";
    return "\u2193" + FormatRate(rates->received) + " \u2191" + FormatRate(rates->sent);
}

} // namespace stock

namespace stock {

std::string NetworkToolTip(const std::vector<InterfaceReading>& interfaces)
{
    if (interfaces.empty())
        return "No network interface";
    std::string text;
    for (const InterfaceReading& each : interfaces) {
        if (!text.empty())
            text += "\n";
        text += each.name + ": ";
        if (each.addresses.empty())
            text += "no address";
        for (size_t i = 0; i < each.addresses.size(); i++)
            text += (i ? ", " : "") + each.addresses[i];
        text += "\n  ";
        if (each.rates)
            text += "\u2193" + Padded(FormatRate(each.rates->received), 4) + "/s \u2191"
                + Padded(FormatRate(each.rates->sent), 4) + "/s";
        else
            text += "?";
        text += ", since start \u2193" + ByteText(each.since_start.received) + " \u2191"
            + ByteText(each.since_start.sent);
    }
    return text;
}

} // namespace stock
