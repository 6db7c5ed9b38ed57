// What the clock shows: the time as "HH:MM" and, after a click, the date as "Fri 18 Dec", in
// the local time zone, with English names whatever the locale, so the view's width is known.
#pragma once

#include <ctime>
#include <string>

namespace stock {

std::string FormatTime(const std::tm& local);
std::string FormatDate(const std::tm& local);

} // namespace stock
