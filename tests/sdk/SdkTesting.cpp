#include "tests/sdk/SdkTesting.h"

#include "look/ShadePalette.h"

namespace sdk_testing {

std::string ExamplePath(const char* name)
{
    return std::string(NELK_BUILD_DIR) + "/modules/" + name;
}

std::string FixturePath(const char* name)
{
    return std::string(NELK_FIXTURE_DIR) + "/" + name;
}

std::vector<std::string> MapOf(const nelk::testing::Image& image, const Legend& legend)
{
    std::vector<std::string> rows;
    for (int32 y = 0; y < image.height; y++) {
        std::string row;
        for (int32 x = 0; x < image.width; x++) {
            char found = '?';
            for (const auto& [character, color] : legend) {
                if (image.At(x, y) == nelk::testing::PixelOf(color)) {
                    found = character;
                    break;
                }
            }
            row += found;
        }
        rows.push_back(row);
    }
    return rows;
}

::testing::AssertionResult MapMatches(
    const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    bool same = actual.size() == expected.size();
    for (size_t y = 0; same && y < actual.size(); y++) {
        same = actual[y].size() == expected[y].size();
        for (size_t x = 0; same && x < actual[y].size(); x++)
            same = expected[y][x] == '.' || expected[y][x] == actual[y][x];
    }
    if (same)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "pixels differ\nexpected, then actual:\n";
    for (size_t y = 0; y < std::max(actual.size(), expected.size()); y++) {
        failure << (y < expected.size() ? expected[y] : "") << "   "
                << (y < actual.size() ? actual[y] : "") << "\n";
    }
    return failure;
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
