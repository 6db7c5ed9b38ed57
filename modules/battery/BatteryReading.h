// A battery's charge and state, from the files of /sys/class/power_supply/BAT*: "capacity"
// holds the charge in percent, "status" one of Charging, Discharging, Full, Not charging or
// Unknown.
#pragma once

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

} // namespace stock
