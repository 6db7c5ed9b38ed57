// What the tests of the authors' tools share: the modules they host, and maps of pixels.
#pragma once

#include "tests/support/Pictures.h"

#include <nelk/testing/offscreen.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sdk_testing {

// An example module as built into build/examples/, and a fixture add-on of the bar's tests.
std::string ExamplePath(const char* name);
std::string FixturePath(const char* name);

// A map of pixels, one string a row, each pixel its character in the legend ('?' when it is
// none of them). In an expected map '.' matches any pixel.
using picture_testing::Legend;
using picture_testing::MapMatches;
using picture_testing::MapOf;

// The frame's shades (A light, B lighter, C base, D dark, E darker) and the swatch's colours
// (k box, r g b bars), and the swatch in its frame as the bar draws it, 39 x 24.
Legend SwatchLegend();
std::vector<std::string> SwatchInItsFrame();

} // namespace sdk_testing
