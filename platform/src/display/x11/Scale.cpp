/*
 * Turns the text of the user's settings into a whole scale, with GDK_SCALE tried before the
 * resources. Both sources go through NumberOf, so a value with anything but blanks around its
 * number is passed over rather than half read.
 */
#include "display/x11/Scale.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace nelk::display::x11 {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The number that the whole of the text is, if it is one.
std::optional<double> NumberOf(std::string_view text)
{
    // strtod needs a terminated string, which a view into a longer text is not.
    std::string copy(Trimmed(text));
    if (copy.empty())
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    // "96x" stops short of the end and is refused; "inf", "nan" and numbers too large for a double
    // fail the finite test.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> ResourceDpi(std::string_view resources)
{
    std::optional<double> dpi;
    // NOTE: of two lines for the name the last counts, as it does when xrdb merges them.
    while (!resources.empty()) {
        size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources.remove_prefix(end == std::string_view::npos ? resources.size() : end + 1);
        line = Trimmed(line);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || Trimmed(line.substr(0, colon)) != "Xft.dpi")
            continue;
        std::optional<double> value = NumberOf(line.substr(colon + 1));
        // A later bad line also clears an earlier good one: 192 followed by 0 gives none.
        dpi = value && *value > 0 ? value : std::nullopt;
    }
    return dpi;
}

Scale ScaleFromSettings(const char* gdk_scale, std::string_view resources)
{
    if (gdk_scale) {
        std::optional<double> factor = NumberOf(gdk_scale);
        // "1.5" is no whole number, so it falls through to the resources.
        if (factor && *factor >= 1 && *factor == std::floor(*factor))
            return Scale::Whole(int64(std::min(*factor, 8.0)));
    }
    std::optional<double> dpi = ResourceDpi(resources);
    if (!dpi)
        return {};
    // 240 dpi gives 2.5, rounded down to 2. The cap comes before the cast, since a huge double
    // does not fit an int64.
    return Scale::Whole(int64(std::min(std::floor(*dpi / 96), 8.0)));
}

} // namespace nelk::display::x11
