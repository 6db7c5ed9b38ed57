// Pictures in tests: pixels read back from a PNG file, and maps of pixels as characters, one
// string a row, each pixel the character its colour has in a legend.
#pragma once

#include <nelk/testing/offscreen.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace picture_testing {

// A PNG file's pixels (0xFFRRGGBB); empty when it cannot be read.
nelk::testing::Image ReadPng(const std::string& path);

// '?' for a pixel whose colour is none of the legend's, or that lies outside the image. In
// an expected map, '.' matches any pixel.
using Legend = std::vector<std::pair<char, rgb_color>>;
std::vector<std::string> MapOf(const nelk::testing::Image& image, int32 left, int32 top,
    int32 width, int32 height, const Legend& legend);
std::vector<std::string> MapOf(const nelk::testing::Image& image, const Legend& legend);
::testing::AssertionResult MapMatches(
    const std::vector<std::string>& actual, const std::vector<std::string>& expected);

} // namespace picture_testing
