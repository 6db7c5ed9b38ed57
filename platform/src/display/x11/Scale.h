// The scale that windows draw at on an X screen, from the user's settings.
//
// X has no scale of its own: its screen is of device pixels, and desktops say how large to
// draw in the resource database (Xft.dpi in the root window's RESOURCE_MANAGER, which the
// desktop's settings daemon or `xrdb` sets) or in GDK_SCALE. The kit takes a whole scale:
// - GDK_SCALE, a whole number from 1 on (past 8: 8), when it is set to one; it overrides
//   the resources, as it does for other programs.
// - Else Xft.dpi divided by 96 and rounded down: below 192 dpi 1, so 144 dpi (a scale of
//   1.5 in other programs) draws at 1 rather than at a blurred or doubled 2; 192 to 287 dpi 2;
//   288 dpi 3. A value that is no number, or none, is 1.
// The screen's logical frame is then its device frame divided by the scale (Pixels.h:
// Inside), and a window's place and size go to the server times the scale, so that a window
// at the logical screen's corner is at the device screen's corner.
#pragma once

#include "display/Pixels.h"

#include <optional>
#include <string_view>

namespace nelk::display::x11 {

// Xft.dpi's value in resources written as xrdb writes them ("name:\tvalue" lines); none
// when it is missing or no positive number.
std::optional<double> ResourceDpi(std::string_view resources);

// gdk_scale: the variable's value, or null when it is not set.
Scale ScaleFromSettings(const char* gdk_scale, std::string_view resources);

} // namespace nelk::display::x11
