#include "battery/BatteryReading.h"

#include "support/Reading.h"

namespace stock {

namespace {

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
    if (!percent || !digits.empty() || *percent > 100)
        return std::nullopt;
    BatteryReading reading;
    reading.percent = int(*percent);
    std::string_view state = Trimmed(status);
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
