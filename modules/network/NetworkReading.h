// Network traffic, from /proc/net/dev: after two heading lines, one line per interface,
// "name: " then sixteen counters, bytes received first and bytes sent ninth. The loopback
// interface ("lo") is left out: it is the machine talking to itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stock {

struct NetworkTotals {
    uint64_t received = 0;
    uint64_t sent = 0;
};

// The bytes received and sent by every interface but "lo", summed. Nothing when the headings
// are missing or an interface's line is cut short or not numbers.
std::optional<NetworkTotals> ParseNetworkTotals(std::string_view dev);

// The same, interface by interface, in the file's order.
struct InterfaceCounters {
    std::string name;
    NetworkTotals totals;
};
std::optional<std::vector<InterfaceCounters>> ParseInterfaces(std::string_view dev);

// What a counter counted from one reading to the next; a counter that went back was started
// anew (its interface was made again), and counted what it holds now.
uint64_t CountedSince(uint64_t before, uint64_t now);

struct NetworkRates {
    double received = 0; // bytes a second
    double sent = 0;
};

// Nothing when no time passed or a total went back (an interface went away).
std::optional<NetworkRates> RatesBetween(NetworkTotals before, NetworkTotals after, double seconds);

// A rate in bytes a second, short, in three figures at most: "0", "512", "999", "1.0k", "3.5k",
// "34k", "999k", "1.0M", "12G" (units of 1024, rounded; a unit's thousand is the next unit's
// 1.0). So the widest is "888M", for any rate below a thousand TiB a second.
std::string FormatRate(double bytes_per_second);

// "↓1.2M ↑34k", or "?" without rates.
std::string FormatRates(const std::optional<NetworkRates>& rates);

// One interface as its tooltip tells it.
struct InterfaceReading {
    std::string name;
    std::vector<std::string> addresses; // as inet_ntop writes them
    std::optional<NetworkRates> rates; // over the last second
    NetworkTotals since_start; // bytes since the module began to count
};

// What the network tooltip says, two lines an interface:
//   eth0: 192.168.1.5, fe80::1
//     ↓1.2M/s ↑34k/s, since start ↓1.5 GiB ↑20 MiB
// the rates four figures wide; "no address" and "?" where there is none.
std::string NetworkToolTip(const std::vector<InterfaceReading>& interfaces);

} // namespace stock
