/*
 * Reads total, available and swap sizes out of the text of /proc/meminfo, and turns them into a
 * bar's width and a tooltip. ParseMemoryUse does the checking, so the later subtractions and the
 * division in UsedShare rely on its result.
 */
#include "memory/MemoryReading.h"

#include "support/Format.h"
#include "support/Reading.h"

#include <algorithm>
#include <cmath>

namespace stock {

namespace {

std::optional<uint64_t> NumberAfter(std::string_view text, std::string_view key)
{
    auto line = LineAfter(text, key);
    return line ? NextNumber(*line) : std::nullopt;
}

} // namespace

std::optional<MemoryUse> ParseMemoryUse(std::string_view meminfo)
{
    auto total = NumberAfter(meminfo, "MemTotal:");
    auto available = NumberAfter(meminfo, "MemAvailable:");
    // A zero total would divide by zero in UsedShare, and more available than total would wrap the
    // unsigned difference.
    if (!total || !available || *total == 0 || *available > *total)
        return std::nullopt;
    MemoryUse use;
    use.total_kib = *total;
    use.available_kib = *available;
    auto swap_total = NumberAfter(meminfo, "SwapTotal:");
    auto swap_free = NumberAfter(meminfo, "SwapFree:");
    if (swap_total && swap_free && *swap_free <= *swap_total) {
        // Set together or not at all: MemoryToolTip tests only the total before it uses both.
        use.swap_total_kib = swap_total;
        use.swap_free_kib = swap_free;
    }
    return use;
}

int FilledColumns(double share, int columns)
{
    if (!(share > 0) || columns <= 0)
        return 0;
    if (share >= 1)
        return columns;
    int filled = int(std::lround(share * columns));
    // A share of 0.01 over 39 columns rounds to 0 and is raised to 2. The lower bound shrinks to 1
    // for a single column, since clamp needs it no higher than the upper.
    return std::clamp(filled, std::min(2, columns), columns);
}

std::string MemoryToolTip(const std::optional<MemoryUse>& use)
{
    if (!use)
        return "Memory: ?";
    std::string text = "Memory: " + KibText(use->total_kib - use->available_kib) + " used of "
        + KibText(use->total_kib) + " (" + PercentText(use->UsedShare())
        + ")\nAvailable: " + KibText(use->available_kib);
    if (!use->swap_total_kib)
        return text;
    if (*use->swap_total_kib == 0)
        return text + "\nSwap: none";
    return text + "\nSwap: " + KibText(*use->swap_total_kib - *use->swap_free_kib) + " used of "
        + KibText(*use->swap_total_kib);
}

} // namespace stock
