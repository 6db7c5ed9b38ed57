// The X11 scale rule, without a server: GDK_SCALE first, else Xft.dpi in the root window's
// resources, divided by 96 and rounded down.
#include "display/x11/Scale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nelk::display::Scale;
using nelk::display::x11::ResourceDpi;
using nelk::display::x11::ScaleFromSettings;

TEST(X11Scale, ComesFromGdkScaleElseFromXftDpi)
{
    struct Case {
        const char* what;
        // An empty string is a separate case from null, though both leave the choice to the
        // resources.
        const char* gdk_scale; // null: not set
        std::string resources;
        int32 scale;
    };
    // Xft.dpi stands between two other resources, so it must be found by name and not by position.
    const std::string at_192 = "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n";
    // The division rounds down: 191 / 96 is 1.98 and gives 1, 287 / 96 is 2.98 and gives 2, and
    // 288 / 96 is exactly 3. The result stays within 1 to 8, so 100000 dpi gives 8 and -192 gives
    // 1. The 288 row also lacks a final newline, so the last line must count without one.
    const Case cases[] = {
        { "no setting at all", nullptr, "", 1 },
        { "96 dpi", nullptr, "Xft.dpi:\t96\n", 1 },
        { "144 dpi, 1.5 elsewhere, is 1", nullptr, "Xft.dpi:\t144\n", 1 },
        { "191 dpi", nullptr, "Xft.dpi:\t191\n", 1 },
        { "192 dpi among other resources", nullptr, at_192, 2 },
        { "192.0 dpi, as some settings daemons write it", nullptr, "Xft.dpi: 192.0\n", 2 },
        { "287 dpi", nullptr, "Xft.dpi:\t287\n", 2 },
        { "288 dpi", nullptr, "Xft.dpi:\t288", 3 },
        { "a vast dpi is held to 8", nullptr, "Xft.dpi:\t100000\n", 8 },
        { "of two lines the last", nullptr, "Xft.dpi:\t96\nXft.dpi:\t192\n", 2 },
        { "a dpi that is no number", nullptr, "Xft.dpi:\tlarge\n", 1 },
        { "a negative dpi", nullptr, "Xft.dpi:\t-192\n", 1 },
        { "another resource that begins alike", nullptr, "Xft.dpiX:\t192\n", 1 },
        { "a line without a colon", nullptr, "Xft.dpi 192\n", 1 },
        { "GDK_SCALE=2 without resources", "2", "", 2 },
        { "GDK_SCALE=1 over 192 dpi", "1", at_192, 1 },
        { "GDK_SCALE=3 over 192 dpi", "3", at_192, 3 },
        { "GDK_SCALE past 8 is 8", "12", "", 8 },
        { "an empty GDK_SCALE is none", "", at_192, 2 },
        { "GDK_SCALE=0 is none", "0", at_192, 2 },
        { "a fractional GDK_SCALE is none", "1.5", at_192, 2 },
        { "GDK_SCALE that is no number", "two", "", 1 },
    };
    // EXPECT rather than ASSERT: a failing row is named and the rows after it still run.
    for (const Case& c : cases)
        EXPECT_EQ(ScaleFromSettings(c.gdk_scale, c.resources), Scale::Whole(c.scale)) << c.what;
    // The dpi comes back as written, 192 and not 2; dividing and limiting are left to
    // ScaleFromSettings.
    EXPECT_EQ(ResourceDpi(at_192), std::optional<double>(192));
    // The carriage return counts as blank, and the answer is no value rather than 0.
    EXPECT_EQ(ResourceDpi("Xft.dpi:\t\r\n"), std::nullopt) << "an empty value";
}

} // namespace
