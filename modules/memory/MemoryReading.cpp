#include "memory/MemoryReading.h"

#include "support/Reading.h"

namespace stock {

std::optional<MemoryUse> ParseMemoryUse(std::string_view meminfo)
{
    auto total_line = LineAfter(meminfo, "MemTotal:");
    auto available_line = LineAfter(meminfo, "MemAvailable:");
    if (!total_line || !available_line)
        return std::nullopt;
    auto total = NextNumber(*total_line);
    auto available = NextNumber(*available_line);
    if (!total || !available || *total == 0 || *available > *total)
        return std::nullopt;
    return MemoryUse { *total, *available };
}

} // namespace stock
