/*
 * Turns the texts of a battery's files into the short label and the tooltip, without opening a
 * file itself. ParseBattery comes first: its reading feeds FormatBattery, and its state tells
 * ParseBatteryDetails which of the two times to work out. BatteryToolTip then joins the reading
 * and the details. Text that does not parse becomes an empty optional, which shows as "?" or as a
 * line left out.
 */
#include "battery/BatteryReading.h"

#include "support/Reading.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace stock {

namespace {

// Cuts blanks at the end only, such as the newline that ends a sysfs file; with it still there,
// the checks for leftover text would refuse the number. The result points into the caller's text.
std::string_view Trimmed(std::string_view text)
{
    size_t end = text.find_last_not_of(" \t\n");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

} // namespace

std::optional<BatteryReading> ParseBattery(std::string_view capacity, std::string_view status)
{
    std::string_view digits = Trimmed(capacity);
    auto percent = NextNumber(digits);
    // Anything left after the number refuses the reading: "87" passes, "87%" does not.
    if (!percent || !digits.empty() || *percent > 100)
        return std::nullopt;
    BatteryReading reading;
    reading.percent = int(*percent);
    std::string_view state = Trimmed(status);
    // The match is whole and exact, so "Not charging" is not taken for "Charging" and keeps the
    // default, Idle.
    if (state == "Charging")
        reading.state = BatteryState::Charging;
    else if (state == "Discharging")
        reading.state = BatteryState::Discharging;
    else if (state == "Full")
        reading.state = BatteryState::Full;
    return reading;
}

std::string FormatBattery(const std::optional<BatteryReading>& reading)
{
    if (!reading)
        return "?";
    std::string text = std::to_string(reading->percent) + "%";
    return reading->state == BatteryState::Charging ? "+" + text : text;
}

} // namespace stock

namespace stock {

namespace {

// A file's number, signed (some drivers give the current negative while discharging).
std::optional<double> NumberIn(const std::map<std::string, std::string>& files, const char* name)
{
    auto found = files.find(name);
    if (found == files.end())
        return std::nullopt;
    std::string_view text = Trimmed(found->second);
    // The sign is taken off before the number is read and put back on the result: "-1500" gives
    // -1500.
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    auto value = NextNumber(text);
    if (!value || !text.empty())
        return std::nullopt;
    return negative ? -double(*value) : double(*value);
}

} // namespace

BatteryDetails ParseBatteryDetails(
    const BatteryReading& reading, const std::map<std::string, std::string>& files)
{
    BatteryDetails details;
    // Energy in µWh over power in µW, or charge in µAh over current in µA: hours either way.
    for (const char* kind : { "energy", "charge" }) {
        std::string prefix = kind;
        auto now = NumberIn(files, (prefix + "_now").c_str());
        auto full = NumberIn(files, (prefix + "_full").c_str());
        auto design = NumberIn(files, (prefix + "_full_design").c_str());
        auto rate = NumberIn(files, prefix == "energy" ? "power_now" : "current_now");
        // Either value settles on this set. The charge files count only when the energy files give
        // neither, so the units never mix.
        if (!now && !full)
            continue;
        if (full && design && *full > 0 && *design > 0)
            details.health_percent = int(std::lround(*full / *design * 100));
        if (now && rate && std::fabs(*rate) > 0) {
            // -1 stands for no time: full, idle, or charging without a usable full value.
            // Discharging with 31000000 left at a rate of 12000000 gives 2.583 hours, so 155
            // minutes.
            double hours = -1;
            if (reading.state == BatteryState::Discharging)
                hours = *now / std::fabs(*rate);
            else if (reading.state == BatteryState::Charging && full && *full >= *now)
                hours = (*full - *now) / std::fabs(*rate);
            int minutes = int(std::lround(hours * 60));
            if (hours >= 0 && minutes <= 99 * 60) {
                if (reading.state == BatteryState::Discharging)
                    details.minutes_to_empty = minutes;
                else
                    details.minutes_to_full = minutes;
            }
        }
        break;
    }
    return details;
}

std::string BatteryToolTip(
    const std::optional<BatteryReading>& reading, const BatteryDetails& details)
{
    if (!reading)
        return "Battery: ?";
    // Indexed by the enum's value, so the order must stay that of BatteryState.
    static const char* const states[] = { "charging", "discharging", "full", "not charging" };
    std::string text
        = "Battery: " + std::to_string(reading->percent) + "%, " + states[int(reading->state)];
    auto clock = [](int minutes) {
        char hours[16];
        // 155 gives "2:35" and 65 gives "1:05".
        std::snprintf(hours, sizeof hours, "%d:%02d", minutes / 60, minutes % 60);
        return std::string(hours);
    };
    // NOTE: the line's start is appended apart: GCC 12 at -O3 warns (restrict) inside "\n" +
    // a temporary.
    if (details.minutes_to_empty) {
        text += '\n';
        text += clock(*details.minutes_to_empty) + " left";
    }
    if (details.minutes_to_full) {
        text += '\n';
        text += clock(*details.minutes_to_full) + " until full";
    }
    if (details.health_percent)
        text += "\nHealth: " + std::to_string(*details.health_percent) + "%";
    return text;
}

} // namespace stock
