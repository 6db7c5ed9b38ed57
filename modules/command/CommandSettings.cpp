/*
 * Turns a settings file into a CommandConfig, and does the small sums behind clicks, wheel turns
 * and output lines. ReadCommandConfig first reports the keys it does not know, then lays each
 * usable value over the defaults a CommandConfig starts with, so a bad value leaves its default
 * standing. The order matters: the interval settles the schedule, the schedule settles the default
 * timeout, and a timeout that is given comes last. The other functions keep nothing between calls;
 * WheelSteps leaves its remainder with the caller.
 */
#include "command/CommandSettings.h"

#include <nelk/interface.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace stock {

namespace {

// Must hold every key read below: one left out would still take effect, yet be reported as
// ignored.
constexpr const char* known_keys[]
    = { "exec", "interval", "timeout", "format", "hide-empty", "graph", "min", "max", "on-click",
          "on-middle-click", "on-right-click", "on-scroll-up", "on-scroll-down" };

// Seconds lets through at most 31536000, so the product stays near 3.2e13, well inside what
// llround can return.
bigtime_t Microseconds(double seconds)
{
    return bigtime_t(std::llround(seconds * 1e6));
}

// A number of seconds no smaller than least, or nothing (reported).
std::optional<double> Seconds(
    const NSettings& settings, const char* key, double least, const char* alternatives)
{
    double seconds = 0;
    // A NaN fails the comparisons and is reported like a value out of range.
    if (settings.FindNumber(key, &seconds) == N_OK && seconds >= least && seconds <= 31536000)
        return seconds;
    settings.Report(key,
        (std::string("\"") + key + "\" is a number of seconds of at least "
            + (least == 0 ? "0" : "0.1") + alternatives + "; the default is kept")
            .c_str());
    return std::nullopt;
}

} // namespace

const char* KeyOf(PointerAction action)
{
    // Without a default case, a compiler that checks enum switches can point out an action added
    // without its key.
    switch (action) {
    case PointerAction::Click:
        return "on-click";
    case PointerAction::MiddleClick:
        return "on-middle-click";
    case PointerAction::RightClick:
        return "on-right-click";
    case PointerAction::ScrollUp:
        return "on-scroll-up";
    case PointerAction::ScrollDown:
        return "on-scroll-down";
    }
    return "";
}

std::optional<PointerAction> ActionOfButton(uint32 button)
{
    switch (button) {
    case N_PRIMARY_MOUSE_BUTTON:
        return PointerAction::Click;
    case N_TERTIARY_MOUSE_BUTTON:
        return PointerAction::MiddleClick;
    case N_SECONDARY_MOUSE_BUTTON:
        return PointerAction::RightClick;
    default:
        return std::nullopt;
    }
}

int WheelSteps(float* carried, float dy)
{
    // With 0.6 carried and a dy of 0.7, turned is 1.3: one step is returned and 0.3 stays.
    // Truncation works towards zero, so -1.3 gives -1 and leaves -0.3. A dy that is not finite
    // counts as 0, since a NaN once carried would spoil every later turn.
    float turned = *carried + (std::isfinite(dy) ? dy : 0);
    float whole = std::trunc(turned);
    *carried = turned - whole;
    // Bounded before the cast, because converting a float beyond int's range is undefined. Steps
    // past 1000 are dropped, not carried.
    return int(std::clamp(whole, -1000.0f, 1000.0f));
}

int ButtonNumberOf(PointerAction action)
{
    switch (action) {
    case PointerAction::Click:
        return 1;
    case PointerAction::MiddleClick:
        return 2;
    case PointerAction::RightClick:
        return 3;
    case PointerAction::ScrollUp:
        return 4;
    case PointerAction::ScrollDown:
        return 5;
    }
    return 0;
}

std::optional<CommandConfig> ReadCommandConfig(const NSettings& settings, const std::string& name)
{
    CommandConfig config;
    config.name = name;
    for (const std::string& section : settings.Sections()) {
        for (const std::string& key : settings.Keys(section.c_str())) {
            if (!section.empty()) {
                settings.Report(key.c_str(),
                    ("the command module has no sections: \"" + key + "\" in [" + section
                        + "] is ignored")
                        .c_str(),
                    section.c_str());
                continue;
            }
            bool known = std::any_of(std::begin(known_keys), std::end(known_keys),
                [&](const char* known_key) { return key == known_key; });
            if (!known)
                settings.Report(key.c_str(),
                    ("\"" + key + "\" is no setting of the command module; it is ignored").c_str());
        }
    }

    config.exec = settings.Get("exec", "");
    config.format = settings.Get("format", "{}");
    if (const char* interval = settings.Get("interval")) {
        if (std::strcmp(interval, "once") == 0) {
            config.schedule = N_COMMAND_ONCE;
        } else if (std::strcmp(interval, "continuous") == 0) {
            config.schedule = N_COMMAND_CONTINUOUS;
            config.interval = 1000000;
        } else if (auto seconds = Seconds(settings, "interval", 0.1, ", once or continuous")) {
            config.interval = Microseconds(*seconds);
        }
    }
    // A continuous command is meant to last: it has no timeout unless one is given.
    if (config.schedule == N_COMMAND_CONTINUOUS)
        config.timeout = 0;
    // Comes after the schedule's own default so that a given value wins. An unusable one leaves
    // whatever stood before: no bound for a continuous command, 30 seconds for the others.
    if (const char* timeout = settings.Get("timeout")) {
        if (std::strcmp(timeout, "none") == 0)
            config.timeout = 0;
        else if (auto seconds = Seconds(settings, "timeout", 0, " (0 or none: no bound)"))
            config.timeout = Microseconds(*seconds);
    }
    for (const char* key : { "hide-empty", "graph" }) {
        bool value = false;
        status_t found = settings.FindBool(key, &value);
        if (found == N_BAD_VALUE)
            settings.Report(
                key, (std::string("\"") + key + "\" is yes or no; it stays no").c_str());
        else if (found == N_OK)
            (std::strcmp(key, "graph") == 0 ? config.graph : config.hide_empty) = value;
    }
    // Read into locals so that the two bounds are judged as a pair. A min of 50 alone gives 50 to
    // 100; a min of 200 alone is not below the default max of 100, so neither is taken and 0 to
    // 100 stays.
    double min = config.min, max = config.max;
    for (auto [key, value] : { std::pair { "min", &min }, std::pair { "max", &max } }) {
        if (settings.Has(key) && settings.FindNumber(key, value) != N_OK)
            settings.Report(key, (std::string("\"") + key + "\" is a number").c_str());
    }
    if (max > min) {
        config.min = min;
        config.max = max;
    } else {
        settings.Report("max", "\"max\" must be above \"min\"; the graph runs from 0 to 100");
    }
    // The enum's values are the indexes of the array, so pointer_actions must equal their number.
    for (size_t i = 0; i < pointer_actions; i++)
        config.on[i] = settings.Get(KeyOf(PointerAction(i)), "");

    // A format alone is enough, as a fixed text. Has is asked because config.format already holds
    // "{}" when the key is missing.
    if (config.exec.empty() && !settings.Has("format")) {
        settings.Report("exec",
            "there is neither \"exec\" (a command to show) nor \"format\" (a text): the module "
            "shows nothing");
        return std::nullopt;
    }
    return config;
}

std::string Formatted(const std::string& format, const std::string& line)
{
    std::string text;
    for (size_t i = 0; i < format.size(); i++) {
        // The line goes straight to the result and is not searched again, so a "{}" printed by the
        // command stays as it is. A lone brace, even at the very end, is copied like any other
        // character.
        if (format.compare(i, 2, "{}") == 0) {
            text += line;
            i++;
        } else {
            text += format[i];
        }
    }
    return text;
}

std::optional<double> LeadingNumber(const std::string& line)
{
    for (size_t i = 0; i < line.size(); i++) {
        // A sign counts only with a digit right behind it: "a - 7" gives 7, "a -7" gives -7. The
        // plus is stepped over below because from_chars does not accept one.
        bool sign = (line[i] == '-' || line[i] == '+') && i + 1 < line.size()
            && std::isdigit(static_cast<unsigned char>(line[i + 1]));
        if (!sign && !std::isdigit(static_cast<unsigned char>(line[i])))
            continue;
        const char* first = line.data() + i + (line[i] == '+' ? 1 : 0);
        double value = 0;
        auto [end, error]
            = std::from_chars(first, line.data() + line.size(), value, std::chars_format::fixed);
        // Only the first number is tried: when it is too large for a double, the result is
        // nothing, even if another follows.
        if (error == std::errc() && std::isfinite(value))
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

float ShareOf(double value, double min, double max)
{
    // Written as a negation so that a NaN bound also ends here; equal bounds would divide by zero.
    // Otherwise 30 between 20 and 60 gives 0.25.
    if (!(max > min))
        return 0;
    return float(std::clamp((value - min) / (max - min), 0.0, 1.0));
}

} // namespace stock
