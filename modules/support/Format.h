// How the stock modules write their numbers, in the bar and in their tooltips: pure functions
// of a value, shared so that every module says a percentage or a size the same way.
//
// A number that changes every second keeps its width: it is padded on the left with figure
// spaces (U+2007), which are as wide as a digit, and the default font's digits are all as wide
// as each other, so "  5%" and "100%" take the same room and nothing beside them moves.
#pragma once

#include <cstdint>
#include <string>

namespace stock {

inline constexpr const char* figure_space = "\u2007";

// The text padded on the left with figure spaces to at least width characters (a character of
// the padding or of the text counts one; the text is ASCII).
std::string Padded(const std::string& text, size_t width);

// A share from 0 to 1 as a whole percentage, rounded: 0.234 is 23. Held to 0 and 100; NaN is 0.
int PercentOf(double share);
// "23%"; Fixed: "\u2007 5%", three figures wide.
std::string PercentText(double share);
std::string FixedPercentText(double share);

// Sizes in units of 1024, short: "512 B", "12 KiB", "3.4 MiB", "340 MiB", "5.2 GiB", "2.0 TiB":
// bytes and KiB whole, MiB with one decimal below ten, GiB and TiB always with one (truncated,
// never rounded up past what there is). KibText takes kibibytes, as /proc/meminfo gives them.
std::string KibText(uint64_t kib);
std::string ByteText(uint64_t bytes);

} // namespace stock
