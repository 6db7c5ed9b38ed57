// Memory in use, from /proc/meminfo: what is in use is the total less what is available to
// programs without swapping (MemAvailable), all in kibibytes; swap beside it, when the file
// says (SwapTotal, SwapFree).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stock {

struct MemoryUse {
    uint64_t total_kib = 0;
    uint64_t available_kib = 0;
    // Swap: none without both lines; a total of 0 is a machine without swap.
    std::optional<uint64_t> swap_total_kib;
    std::optional<uint64_t> swap_free_kib;

    // 0 to 1.
    float UsedShare() const { return float(double(total_kib - available_kib) / double(total_kib)); }
};

// Nothing without both lines, or with a total of 0 or more available than there is. Swap lines
// that do not hold (a free part larger than the whole, letters) count as absent.
std::optional<MemoryUse> ParseMemoryUse(std::string_view meminfo);

// How many of a bar's columns a share fills: none for none, at least two for any share above
// none (so that 1 % never looks empty), all of them for the whole, rounded between.
int FilledColumns(double share, int columns);

// What the memory tooltip says:
//   Memory: 5.2 GiB used of 23.5 GiB (22%)
//   Available: 18.3 GiB
//   Swap: 0 B used of 2.0 GiB     (or "Swap: none")
std::string MemoryToolTip(const std::optional<MemoryUse>& use);

} // namespace stock
