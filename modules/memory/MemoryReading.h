// Memory in use, from /proc/meminfo: what is in use is the total less what is available to
// programs without swapping (MemAvailable), both in kibibytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace stock {

struct MemoryUse {
    uint64_t total_kib = 0;
    uint64_t available_kib = 0;

    // 0 to 1.
    float UsedShare() const { return float(double(total_kib - available_kib) / double(total_kib)); }
};

// Nothing without both lines, or with a total of 0 or more available than there is.
std::optional<MemoryUse> ParseMemoryUse(std::string_view meminfo);

} // namespace stock
