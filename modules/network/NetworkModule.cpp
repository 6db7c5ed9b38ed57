// Network traffic: the rates of bytes received and sent over every interface but loopback,
// as "↓1.2M ↑34k", read from /proc/net/dev once a second on a timer aligned to the wall
// clock's seconds. The view is as wide as the widest rates can be, and each rate stands at the
// right of a place of its own, so neither the bar nor the arrows move as the rates change. Its
// tooltip tells each interface's addresses (read every ten seconds), its rates, and what it
// received and sent since the module began to count.
#include "network/NetworkReading.h"
#include "support/Reading.h"

#include <nelk/nelk.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr uint32 tick = 'tick';
constexpr float padding = 2; // the text view's margin
// The widest a received rate, and both rates, can be: three figures and the widest unit.
constexpr const char* widest_received = "\u2193888M";
constexpr const char* widest_both = "\u2193888M \u2191888M";
// How often the addresses are read again, in beats; they change seldom, and reading them asks
// the kernel for every interface.
constexpr int address_beats = 10;

// Each interface's addresses, IPv4 and IPv6, as inet_ntop writes them.
std::map<std::string, std::vector<std::string>> ReadAddresses()
{
    std::map<std::string, std::vector<std::string>> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* each = list; each; each = each->ifa_next) {
        if (!each->ifa_addr || !each->ifa_name)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        int family = each->ifa_addr->sa_family;
        if (family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(each->ifa_addr)->sin6_addr;
        if (address && inet_ntop(family, address, text, sizeof text))
            addresses[each->ifa_name].push_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

class NetworkView : public NStringView {
public:
    // The view is as wide as the widest the rates can be; Draw shows the rates.
    NetworkView()
        : NStringView(NRect(), "network", "", N_STRING_VIEW_FIT)
        , last_time(monotonic_time())
    {
        SetWidestText(widest_both);
        Read(&last);
        SetToolTip(stock::NetworkToolTip(Interfaces({})).c_str());
    }

    void AttachedToWindow() override
    {
        timer = std::make_unique<NTimer>(
            NMessenger(this), NMessage(tick), 1000000, -1, N_TIMER_ALIGN_SECOND);
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != tick) {
            NStringView::MessageReceived(message);
            return;
        }
        // The kit's clock, which a test may hold (nelk/testing/clock.h).
        bigtime_t now_time = monotonic_time();
        double seconds = double(now_time - last_time) / 1e6;
        // A rate over a few milliseconds says nothing: the first beat may come that soon.
        if (seconds < 0.5)
            return;
        std::optional<std::vector<stock::InterfaceCounters>> now;
        Read(&now);
        std::map<std::string, stock::NetworkRates> each_rate;
        rates.reset();
        if (last && now) {
            stock::NetworkTotals before, after;
            for (const auto& interface : *last) {
                before.received += interface.totals.received;
                before.sent += interface.totals.sent;
            }
            for (const auto& interface : *now) {
                after.received += interface.totals.received;
                after.sent += interface.totals.sent;
                Count(interface, seconds, &each_rate);
            }
            rates = stock::RatesBetween(before, after, seconds);
        }
        last = now;
        last_time = now_time;
        if (--beats_to_addresses <= 0) {
            addresses = ReadAddresses();
            beats_to_addresses = address_beats;
        }
        SetToolTip(stock::NetworkToolTip(Interfaces(each_rate)).c_str());
        // Drawn again only when what it shows changed: an idle network shows the same.
        std::string shown = stock::FormatRates(rates);
        if (shown != drawn) {
            drawn = shown;
            Invalidate();
        }
    }

    void Draw(NRect) override
    {
        std::string received = rates ? stock::FormatRate(rates->received) : "?";
        std::string sent = rates ? stock::FormatRate(rates->sent) : "?";
        NPoint pen(padding, Baseline());
        float middle = padding + std::ceil(StringWidth(widest_received));
        SetHighColor(40, 40, 40);
        DrawString("\u2193", NPoint(padding, pen.y));
        DrawString(
            received.c_str(), NPoint(middle - std::ceil(StringWidth(received.c_str())), pen.y));
        DrawString(" \u2191", NPoint(middle, pen.y));
        DrawString(sent.c_str(),
            NPoint(Bounds().Width() - padding + 1 - std::ceil(StringWidth(sent.c_str())), pen.y));
    }

private:
    static void Read(std::optional<std::vector<stock::InterfaceCounters>>* interfaces)
    {
        auto text = stock::ReadFile("/proc/net/dev");
        *interfaces = text ? stock::ParseInterfaces(*text) : std::nullopt;
    }

    // An interface's rate over the last beat, and what it counted added to its totals.
    void Count(const stock::InterfaceCounters& interface, double seconds,
        std::map<std::string, stock::NetworkRates>* each_rate)
    {
        for (const auto& before : *last) {
            if (before.name != interface.name)
                continue;
            stock::NetworkTotals& total = since_start[interface.name];
            total.received
                += stock::CountedSince(before.totals.received, interface.totals.received);
            total.sent += stock::CountedSince(before.totals.sent, interface.totals.sent);
            if (auto rate = stock::RatesBetween(before.totals, interface.totals, seconds))
                (*each_rate)[interface.name] = *rate;
            return;
        }
        since_start[interface.name];
    }

    std::vector<stock::InterfaceReading> Interfaces(
        const std::map<std::string, stock::NetworkRates>& each_rate) const
    {
        std::vector<stock::InterfaceReading> readings;
        if (!last)
            return readings;
        for (const auto& interface : *last) {
            stock::InterfaceReading reading;
            reading.name = interface.name;
            if (auto found = addresses.find(interface.name); found != addresses.end())
                reading.addresses = found->second;
            if (auto found = each_rate.find(interface.name); found != each_rate.end())
                reading.rates = found->second;
            if (auto found = since_start.find(interface.name); found != since_start.end())
                reading.since_start = found->second;
            readings.push_back(std::move(reading));
        }
        return readings;
    }

    std::optional<std::vector<stock::InterfaceCounters>> last;
    bigtime_t last_time;
    std::optional<stock::NetworkRates> rates;
    std::string drawn = stock::FormatRates(std::nullopt);
    std::map<std::string, stock::NetworkTotals> since_start;
    std::map<std::string, std::vector<std::string>> addresses = ReadAddresses();
    int beats_to_addresses = address_beats;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new NetworkView();
}
