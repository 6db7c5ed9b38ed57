// What the stock modules share to read the kernel's text files: each module turns a file's
// text into numbers with a pure function of its own; these are the small steps they share.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stock {

// The whole text of a small file such as /proc/stat, or nothing when it cannot be read. At most
// limit bytes: the files read here are a few kilobytes, and a longer one is not what we read.
std::optional<std::string> ReadFile(const char* path, size_t limit = 1 << 20);

// The line that starts with key ("cpu ", "MemTotal:"), without the key; nothing when absent.
std::optional<std::string_view> LineAfter(std::string_view text, std::string_view key);

// The next whole number in text after any spaces, advancing text past it.
std::optional<uint64_t> NextNumber(std::string_view& text);

} // namespace stock
