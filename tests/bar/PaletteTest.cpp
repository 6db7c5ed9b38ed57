/*
 * Checks the four shades a ShadePalette derives from its base colour, then the two global
 * palettes. Each case is a row of expected colours compared field by field, so one wrong shade
 * does not hide the others. No window is opened.
 */
#include "look/ShadePalette.h"
#include "tests/support/BarTesting.h"

namespace {

struct PaletteCase {
    const char* name;
    rgb_color base;
    rgb_color dark;
    rgb_color darker;
    rgb_color light;
    rgb_color lighter;
};

void ExpectPalette(const ShadePalette& palette, const PaletteCase& expected)
{
    EXPECT_EQ(palette.base, expected.base) << expected.name << ": base";
    EXPECT_EQ(palette.dark, expected.dark) << expected.name << ": dark";
    EXPECT_EQ(palette.darker, expected.darker) << expected.name << ": darker";
    EXPECT_EQ(palette.light, expected.light) << expected.name << ": light";
    EXPECT_EQ(palette.lighter, expected.lighter) << expected.name << ": lighter";
}

TEST(ShadePalette, DerivesShadesWithTruncatingThirds)
{
    // The values fit dark = 2 * base / 3, darker = base / 3, light = base + (255 - base) / 3 and
    // lighter = base + 2 * (255 - base) / 3, multiplied before the division truncates. Channel 1
    // shows it: 2 * 254 / 3 is 169, so lighter is 170; doubling 254 / 3 = 84 would give 169.
    const PaletteCase cases[] = {
        { "black", { 0, 0, 0, 255 }, { 0, 0, 0, 255 }, { 0, 0, 0, 255 }, { 85, 85, 85, 255 },
            { 170, 170, 170, 255 } },
        { "white", { 255, 255, 255, 255 }, { 170, 170, 170, 255 }, { 85, 85, 85, 255 },
            { 255, 255, 255, 255 }, { 255, 255, 255, 255 } },
        // Channels of 1 and 2, and an alpha that only the base keeps.
        { "channels 1 and 2, alpha 77", { 1, 2, 0, 77 }, { 0, 1, 0, 255 }, { 0, 0, 0, 255 },
            { 85, 86, 85, 255 }, { 170, 170, 170, 255 } },
    };
    for (const auto& expected : cases)
        ExpectPalette(ShadePalette(expected.base), expected);
}

TEST(ShadePalette, GlobalPalettesAreGreyAndGold)
{
    ExpectPalette(*frame_shades,
        { "frame_shades", { 216, 216, 216, 255 }, { 144, 144, 144, 255 }, { 72, 72, 72, 255 },
            { 229, 229, 229, 255 }, { 242, 242, 242, 255 } });
    ExpectPalette(*thumb_shades,
        { "thumb_shades", { 255, 204, 0, 255 }, { 170, 136, 0, 255 }, { 85, 68, 0, 255 },
            { 255, 221, 85, 255 }, { 255, 238, 170, 255 } });
}

} // namespace
