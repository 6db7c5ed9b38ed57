// The blend behind DrawString, against the exact rounded mix: every coverage with every under
// and over value of every channel, and rows whose groups of four mix empty, full and partial
// coverage, as its fast paths see them.
#include "interface/Canvas.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// (over * coverage + under * (255 - coverage)) / 255, rounded to the nearest; a quotient of
// whole numbers by 255 is never exactly halfway.
uint32 Mixed(uint32 over, uint32 under, uint32 coverage)
{
    return (2 * (over * coverage + under * (255 - coverage)) + 255) / 510;
}

// Three channels that run through all values differently from one number.
uint32 PixelFrom(uint32 value)
{
    return 0xff000000u | (value ^ 0x5a) << 16 | (255 - value) << 8 | value;
}

// The pixels of a row that are off the rounded mix; the first of them in words.
int32 OffTheMix(const std::vector<uint32>& under, const std::vector<uint8>& coverage, uint32 over,
    std::string* first)
{
    std::vector<uint32> row = under;
    nelk::detail::BlendRow(row.data(), coverage.data(), int32(row.size()), over);
    int32 off = 0;
    for (size_t x = 0; x < row.size(); x++) {
        uint32 wanted = 0xff000000u;
        for (int shift : { 0, 8, 16 })
            wanted |= Mixed(over >> shift & 255, under[x] >> shift & 255, coverage[x]) << shift;
        if (row[x] != wanted && off++ == 0) {
            char text[128];
            std::snprintf(text, sizeof text, "pixel %zu of %zu: %06x over %06x by %u gave %06x", x,
                row.size(), over & 0xffffff, under[x] & 0xffffff, unsigned(coverage[x]),
                row[x] & 0xffffff);
            *first = text;
        }
    }
    return off;
}

TEST(Blend, EveryChannelIsTheRoundedMixForEveryCoverageAndValue)
{
    // Rows of 259 pixels, whose under values run through every value (and past, into a tail
    // that is not a whole group of four), one coverage a row.
    std::vector<uint32> under(259);
    for (size_t x = 0; x < under.size(); x++)
        under[x] = PixelFrom(uint32(x) & 255);
    int32 off = 0;
    std::string first;
    for (uint32 over = 0; over < 256; over++) {
        for (uint32 coverage = 0; coverage < 256; coverage++)
            off += OffTheMix(under, std::vector<uint8>(under.size(), uint8(coverage)),
                PixelFrom(over ^ 0x33), &first);
    }
    EXPECT_EQ(off, 0) << off << " pixels are off the rounded mix; " << first;
}

TEST(Blend, GroupsOfEmptyFullAndPartialCoverageBlendEachPixel)
{
    // Coverage mostly none or full, as at a glyph's edges, in every place of a group.
    std::mt19937 random(7);
    int32 off = 0;
    std::string first;
    for (int round = 0; round < 2000; round++) {
        size_t length = 1 + random() % 40;
        std::vector<uint32> under(length);
        std::vector<uint8> coverage(length);
        for (size_t x = 0; x < length; x++) {
            under[x] = PixelFrom(random() & 255);
            uint32 pick = random() % 4;
            coverage[x] = uint8(pick == 0 ? 0 : pick == 1 ? 255 : random() & 255);
        }
        off += OffTheMix(under, coverage, PixelFrom(random() & 255), &first);
    }
    EXPECT_EQ(off, 0) << off << " pixels are off the rounded mix; " << first;
}

} // namespace
