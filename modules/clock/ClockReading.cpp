/*
 * Formats a broken-down local time as the clock's label, date and tooltip, and works out the week
 * number. The fields that pick a name from a table are checked first, so a bad date gives "?" (or
 * week 0) and not a read past the table.
 */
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

namespace stock {

namespace {

// Checks each field alone, not that they agree: 31 February passes. Day 365 is 31 December of a
// leap year.
bool InRange(const std::tm& local)
{
    return local.tm_wday >= 0 && local.tm_wday <= 6 && local.tm_mon >= 0 && local.tm_mon <= 11
        && local.tm_mday >= 1 && local.tm_mday <= 31 && local.tm_yday >= 0 && local.tm_yday <= 365;
}

// The ISO weeks of a year: 53 when it starts on a Thursday, or on a Wednesday in a leap year;
// else 52. p(y) is the weekday (0 Sunday) of the year's 31 December.
int WeeksIn(long year)
{
    // For 2026 the sum is 2517, and 2517 % 7 = 4, a Thursday: 53 weeks. The second % 7 keeps
    // negative years in 0 to 6.
    auto p = [](long y) { return ((y + y / 4 - y / 100 + y / 400) % 7 + 7) % 7; };
    return 52 + (p(year) == 4 || p(year - 1) == 3 ? 1 : 0);
}

} // namespace

int IsoWeek(const std::tm& local)
{
    if (!InRange(local))
        return 0;
    long year = long(local.tm_year) + 1900;
    int monday_based = (local.tm_wday + 6) % 7;
    // Friday 18 December 2026 is day 351, with Monday as 0 a 4: (351 - 4 + 10) / 7 = 51.
    int week = (local.tm_yday - monday_based + 10) / 7;
    // 1 January 2027, a Friday, gives 6 / 7 = 0 and so week 53 of 2026.
    if (week < 1)
        return WeeksIn(year - 1);
    // Monday 30 December 2024 gives 374 / 7 = 53, but 2024 has 52 weeks: week 1.
    if (week > WeeksIn(year))
        return 1;
    return week;
}

std::string ClockToolTip(const std::tm& local)
{
    static const char* const days[]
        = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };
    static const char* const months[] = { "January", "February", "March", "April", "May", "June",
        "July", "August", "September", "October", "November", "December" };
    if (!InRange(local))
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%s %d %s %d\nWeek %d", days[local.tm_wday], local.tm_mday,
        months[local.tm_mon], local.tm_year + 1900, IsoWeek(local));
    return text;
}

} // namespace stock
