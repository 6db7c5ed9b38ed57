// Network traffic, from /proc/net/dev: after two heading lines, one line per interface,
// "name: " then sixteen counters, bytes received first and bytes sent ninth. The loopback
// interface ("lo") is left out: it is the machine talking to itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stock {

struct NetworkTotals {
    uint64_t received = 0;
    uint64_t sent = 0;
};

// The bytes received and sent by every interface but "lo", summed. Nothing when the headings
// are missing or an interface's line is cut short or not numbers.
std::optional<NetworkTotals> ParseNetworkTotals(std::string_view dev);

struct NetworkRates {
    double received = 0; // bytes a second
    double sent = 0;
};

// Nothing when no time passed or a total went back (an interface went away).
std::optional<NetworkRates> RatesBetween(NetworkTotals before, NetworkTotals after, double seconds);

// A rate in bytes a second, short: "0", "512", "3.4k", "34k", "1.2M", "12G" (units of 1024).
std::string FormatRate(double bytes_per_second);

// "↓1.2M ↑34k", or "?" without rates.
std::string FormatRates(const std::optional<NetworkRates>& rates);

} // namespace stock
