// The glyph cache keeps within its budget by dropping the least recently used glyphs.
#include "text/engine/GlyphCache.h"

#include <gtest/gtest.h>

namespace {

using nelk::text::Glyph;
using nelk::text::GlyphCache;
using nelk::text::GlyphKey;

// Coverage takes one byte a pixel, so a side of 10 adds 100 bytes to the entry's overhead. The
// sides are widened before they are multiplied.
Glyph Square(int32 side)
{
    Glyph glyph;
    glyph.width = side;
    glyph.height = side;
    glyph.coverage.reset(new uint8[size_t(side) * size_t(side)]());
    return glyph;
}

TEST(GlyphCache, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed)
{
    // Room for exactly four 10 x 10 glyphs.
    GlyphCache cache(4 * (GlyphCache::entry_overhead + 100));
    for (uint32 i = 0; i < 4; i++) {
        Glyph glyph = Square(10);
        ASSERT_NE(cache.Insert({ 1, i, 0 }, &glyph), nullptr);
    }
    EXPECT_EQ(cache.Count(), 4u);
    // Find counts as a use. The order from the least recent was 0, 1, 2, 3 and is now 1, 2, 3, 0,
    // so inserting 4 and 5 drops 1 and then 2.
    ASSERT_NE(cache.Find({ 1, 0, 0 }), nullptr) << "glyph 0 is now the most recently used";
    for (uint32 i = 4; i < 6; i++) {
        Glyph glyph = Square(10);
        ASSERT_NE(cache.Insert({ 1, i, 0 }, &glyph), nullptr);
        EXPECT_LE(cache.Bytes(), cache.Budget());
    }
    EXPECT_NE(cache.Find({ 1, 0, 0 }), nullptr) << "the glyph used last is kept";
    EXPECT_EQ(cache.Find({ 1, 1, 0 }), nullptr) << "the least recently used went first";
    EXPECT_EQ(cache.Find({ 1, 2, 0 }), nullptr) << "then the next";
    EXPECT_NE(cache.Find({ 1, 3, 0 }), nullptr);
    EXPECT_EQ(cache.Find({ 2, 3, 0 }), nullptr) << "another strike's glyph is another glyph";
    EXPECT_EQ(cache.Find({ 1, 3, 1 }), nullptr) << "another phase is another glyph";
}

TEST(GlyphCache, KeepsNoGlyphLargerThanAQuarterOfItsBudgetAndCountsEmptyOnes)
{
    GlyphCache cache(4 * (GlyphCache::entry_overhead + 100));
    // A quarter of the budget is the overhead plus 100 bytes. A side of 11 needs 121 bytes and is
    // just too large, while the 10 x 10 glyph below fits exactly.
    Glyph large = Square(11);
    EXPECT_EQ(cache.Insert({ 1, 7, 0 }, &large), nullptr);
    EXPECT_EQ(large.width, 11) << "a glyph not kept stays the caller's";
    EXPECT_NE(large.coverage, nullptr);
    EXPECT_EQ(cache.Bytes(), 0u);

    // This glyph has no coverage, so the overhead is its whole charge.
    Glyph space;
    ASSERT_NE(cache.Insert({ 1, 3, 0 }, &space), nullptr);
    EXPECT_EQ(cache.Bytes(), GlyphCache::entry_overhead) << "an empty glyph still costs";
    Glyph again = Square(10);
    ASSERT_NE(cache.Insert({ 1, 3, 0 }, &again), nullptr) << "a glyph inserted again replaces";
    // The old entry's charge goes with it: one overhead plus 100 bytes remains, not two overheads.
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.Bytes(), GlyphCache::entry_overhead + 100);
}

} // namespace
