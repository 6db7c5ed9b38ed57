// What the clock shows: the time as "HH:MM" and, after a click, the date as "Fri 18 Dec", in
// the local time zone, with English names whatever the locale, so the view's width is known.
#pragma once

#include <ctime>
#include <string>

namespace stock {

std::string FormatTime(const std::tm& local);
std::string FormatDate(const std::tm& local);

// The ISO 8601 week of the date: weeks start on Monday, and week 1 is the one with the year's
// first Thursday, so the first days of January may be in the last week of the year before and
// the last days of December in week 1. 0 for a date out of range.
int IsoWeek(const std::tm& local);

// What the clock's tooltip says: "Friday 18 December 2026" and, below, "Week 51".
std::string ClockToolTip(const std::tm& local);

} // namespace stock
