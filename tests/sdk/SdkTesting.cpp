#include "tests/sdk/SdkTesting.h"

#include "look/ShadePalette.h"

namespace sdk_testing {

std::string ExamplePath(const char* name)
{
    return std::string(NELK_BUILD_DIR) + "/examples/" + name;
}

std::string FixturePath(const char* name)
{
    return std::string(NELK_FIXTURE_DIR) + "/" + name;
}

Legend SwatchLegend()
{
    return {
        { 'A', frame_shades->light },
        { 'B', frame_shades->lighter },
        { 'C', frame_shades->base },
        { 'D', frame_shades->dark },
        { 'E', frame_shades->darker },
        { 'k', { 40, 40, 40, 255 } },
        { 'r', { 200, 40, 40, 255 } },
        { 'g', { 40, 160, 60, 255 } },
        { 'b', { 40, 80, 200, 255 } },
    };
}

std::vector<std::string> SwatchInItsFrame()
{
    // Two rings of bevel, light above and left, shadow below and right (only the bottom-right
    // corner takes it), two pixels of base, then the module's 31 x 16 pixels.
    std::string ring = "AB" + std::string(35, 'C') + "DE";
    std::string box = "ABCC" + std::string(31, 'k') + "CCDE";
    std::string bars
        = "ABCCk" + std::string(10, 'r') + std::string(10, 'g') + std::string(9, 'b') + "kCCDE";
    std::vector<std::string> rows
        = { std::string(39, 'A'), "A" + std::string(37, 'B') + "E", ring, ring, box };
    for (int i = 0; i < 14; i++)
        rows.push_back(bars);
    rows.insert(rows.end(),
        { box, ring, ring, "AB" + std::string(36, 'D') + "E", "A" + std::string(38, 'E') });
    return rows;
}

} // namespace sdk_testing
