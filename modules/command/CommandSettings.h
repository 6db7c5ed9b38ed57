// What a command module's settings file says, read into plain values, and the small pure
// steps the module takes with its command's output. Each step is a function of its input
// alone, tested by a table (tests/user/CommandModuleTests.cpp).
#pragma once

#include <nelk/command.h>
#include <nelk/settings.h>

#include <array>
#include <optional>
#include <string>

namespace stock {

// The pointer's doings that a command can be given for, in the order of the settings' keys.
enum class PointerAction { Click, MiddleClick, RightClick, ScrollUp, ScrollDown };
inline constexpr size_t pointer_actions = 5;

struct CommandConfig {
    std::string name; // the module's name: its folder entry's, without ".so"
    std::string exec;
    command_schedule schedule = N_COMMAND_EVERY;
    bigtime_t interval = 5000000;
    bigtime_t timeout = 30000000;
    std::string format = "{}";
    bool hide_empty = false;
    bool graph = false;
    double min = 0;
    double max = 100;
    std::array<std::string, pointer_actions> on; // by PointerAction
};

// The settings key of a pointer action: "on-click", "on-middle-click", ...
const char* KeyOf(PointerAction action);
// The action of a press of a button (N_PRIMARY_MOUSE_BUTTON: a click; the tertiary, middle one:
// a middle click; the secondary, right one: a right click); nothing for another.
std::optional<PointerAction> ActionOfButton(uint32 button);
// The wheel's whole steps in a turn of dy steps (nelk/interface.h: below 0 up, above 0 down),
// with what is left of steps before carried over: a touchpad's or a fine wheel's fractions add
// up to a step. The fraction left stays in carried.
int WheelSteps(float* carried, float dy);
// The button number a command sees in LINTRA_BUTTON: 1, 2, 3 for the buttons, 4 and 5 for the
// wheel up and down, as X11 numbers them.
int ButtonNumberOf(PointerAction action);

// The module's configuration from its settings. A value that cannot be used is reported on
// stderr in the settings reader's form and its default kept; so is a key the module does not
// know. Nothing when there is nothing to show: no exec and no format (reported too).
std::optional<CommandConfig> ReadCommandConfig(const NSettings& settings, const std::string& name);

// The format with each "{}" replaced by the line.
std::string Formatted(const std::string& format, const std::string& line);
// The first number in a line ("42", "-3.5 °C", "load 0.25"), or nothing.
std::optional<double> LeadingNumber(const std::string& line);
// Where a value lies between min and max, from 0 to 1 (clamped); max is above min.
float ShareOf(double value, double min, double max);

} // namespace stock
