/*
 * Turns pixels into text, so that a failed comparison shows both pictures in the test's output. An
 * Image comes from a PNG file through ReadPng or from the caller, MapOf names each of its pixels
 * by a legend, and MapMatches holds the rows against those a test expects. Nothing is kept between
 * calls.
 */
#include "tests/support/Pictures.h"

#include <png.h>

#include <algorithm>

namespace picture_testing {

nelk::testing::Image ReadPng(const std::string& path)
{
    nelk::testing::Image image;
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return image;
    // Bytes in the order B, G, R, A make 0xAARRGGBB when a little-endian machine reads them as one
    // 32-bit pixel.
    png.format = PNG_FORMAT_BGRA;
    image.width = int32(png.width);
    image.height = int32(png.height);
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    // The image already has its size here, so a failed read returns a new, empty one instead of
    // blank pixels.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr))
        return {};
    return image;
}

std::vector<std::string> MapOf(const nelk::testing::Image& image, int32 left, int32 top,
    int32 width, int32 height, const Legend& legend)
{
    std::vector<std::string> rows;
    for (int32 y = top; y < top + height; y++) {
        std::string row;
        for (int32 x = left; x < left + width; x++) {
            char found = '?';
            if (x >= 0 && y >= 0 && x < image.width && y < image.height) {
                for (const auto& [character, color] : legend) {
                    if (image.At(x, y) == nelk::testing::PixelOf(color)) {
                        found = character;
                        break;
                    }
                }
            }
            row += found;
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> MapOf(const nelk::testing::Image& image, const Legend& legend)
{
    return MapOf(image, 0, 0, image.width, image.height, legend);
}

::testing::AssertionResult MapMatches(
    const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    // With the sizes checked first, the indexing below stays inside both maps; the loops end at
    // the first difference.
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

} // namespace picture_testing
