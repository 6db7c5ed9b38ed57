// A battery's charge and state, from the files of /sys/class/power_supply/BAT*: "capacity"
// holds the charge in percent, "status" one of Charging, Discharging, Full, Not charging or
// Unknown.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace stock {

enum class BatteryState { Charging, Discharging, Full, Idle };

struct BatteryReading {
    int percent = 0;
    BatteryState state = BatteryState::Idle;
};

// Nothing when the capacity is not a number from 0 to 100; an unknown status counts as idle.
std::optional<BatteryReading> ParseBattery(std::string_view capacity, std::string_view status);

// "87%", "+87%" while charging, "?" without a reading.
std::string FormatBattery(const std::optional<BatteryReading>& reading);

// What the battery's other files say, beside its charge: how long it lasts or takes to fill,
// and its health, the charge it holds when full against the charge it held new.
struct BatteryDetails {
    std::optional<int> minutes_to_empty; // while it discharges
    std::optional<int> minutes_to_full; // while it charges
    std::optional<int> health_percent;
};

// From the texts of the battery's files, by name: energy_now, energy_full, energy_full_design
// and power_now (µWh, µW), or charge_now, charge_full, charge_full_design and current_now
// (µAh, µA), as the machine has one set or the other. The time is what is left (or missing)
// over the present rate; none without a rate, or for more than 99 hours. A rate the driver
// gives as negative counts by its size. Files that are no number count as absent.
BatteryDetails ParseBatteryDetails(
    const BatteryReading& reading, const std::map<std::string, std::string>& files);

// What the battery tooltip says:
//   Battery: 87%, discharging
//   2:35 left            (or "1:10 until full")
//   Health: 92%
// a line for what is known; "Battery: ?" without a reading.
std::string BatteryToolTip(
    const std::optional<BatteryReading>& reading, const BatteryDetails& details);

} // namespace stock
