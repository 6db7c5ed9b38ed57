#include "clock/ClockReading.h"

#include <cstdio>

namespace stock {

std::string FormatTime(const std::tm& local)
{
    if (local.tm_hour < 0 || local.tm_hour > 23 || local.tm_min < 0 || local.tm_min > 59)
        return "?";
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

std::string FormatDate(const std::tm& local)
{
    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11
        || local.tm_mday < 1 || local.tm_mday > 31)
        return "?";
    char text[16];
    std::snprintf(
        text, sizeof text, "%s %d %s", days[local.tm_wday], local.tm_mday, months[local.tm_mon]);
    return text;
}

} // namespace stock
