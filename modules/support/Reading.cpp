/*
 * Reads a whole file into a string and picks lines and numbers out of it. LineAfter and NextNumber
 * work on views into the caller's text, which must outlive what they return or advance.
 */
#include "support/Reading.h"

#include <fcntl.h>
#include <unistd.h>

namespace stock {

std::optional<std::string> ReadFile(const char* path, size_t limit)
{
    int file = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(file, buffer, sizeof buffer);
        // The error test comes first, so a negative count is never cast to a size. A file over the
        // limit gives nothing, not a cut text.
        if (got < 0 || text.size() + size_t(got) > limit) {
            close(file);
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, size_t(got));
    }
    close(file);
    return text;
}

std::optional<std::string_view> LineAfter(std::string_view text, std::string_view key)
{
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.substr(0, key.size()) == key)
            return line.substr(key.size());
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<uint64_t> NextNumber(std::string_view& text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    uint64_t value = 0;
    // from_chars takes no sign and reports overflow; either failure leaves text where it was. On
    // success " 12 34" gives 12 and leaves " 34".
    auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (error != std::errc())
        return std::nullopt;
    text.remove_prefix(size_t(end - text.data()));
    return value;
}

} // namespace stock
