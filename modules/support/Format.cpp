/*
 * Turns shares and byte counts into short text; the percentage functions all go through PercentOf
 * and the size functions through ByteText, so limits and rounding are settled in one place each.
 */
#include "support/Format.h"

#include <cmath>
#include <cstdio>

namespace stock {

std::string Padded(const std::string& text, size_t width)
{
    std::string padded;
    for (size_t i = text.size(); i < width; i++)
        padded += figure_space;
    return padded + text;
}

int PercentOf(double share)
{
    // The negated test catches NaN too, which must not reach lround.
    if (!(share > 0))
        return 0;
    return share >= 1 ? 100 : int(std::lround(share * 100));
}

std::string PercentText(double share)
{
    return std::to_string(PercentOf(share)) + "%";
}

std::string FixedPercentText(double share)
{
    return Padded(std::to_string(PercentOf(share)), 3) + "%";
}

std::string KibText(uint64_t kib)
{
    // Held at the largest value, since the multiplication would otherwise wrap to a small size.
    return ByteText(kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024);
}

std::string ByteText(uint64_t bytes)
{
    static const char* const units[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB" };
    // In whole numbers, so that a size is truncated exactly: never shown as more than it is.
    uint64_t scale = 1;
    int unit = 0;
    // 3670016 bytes stop at MiB with whole 3 and remainder 524288, so tenths is 5: "3.5 MiB".
    while (bytes / scale >= 1024 && unit < 6) {
        scale *= 1024;
        unit++;
    }
    uint64_t whole = bytes / scale;
    uint64_t tenths = bytes % scale * 10 / scale; // below 2^60 times 10: no overflow
    char text[32];
    if (unit >= 3 || (unit == 2 && whole < 10))
        std::snprintf(text, sizeof text, "%llu.%llu %s", (unsigned long long)whole,
            (unsigned long long)tenths, units[unit]);
    else
        std::snprintf(text, sizeof text, "%llu %s", (unsigned long long)whole, units[unit]);
    return text;
}

} // namespace stock
