// The shape cache keeps within its budget by dropping the least recently used lines, and
// tells lines apart by their strike as well as their text.
#include "text/engine/ShapeCache.h"

#include <gtest/gtest.h>

namespace {

using nelk::text::ShapeCache;
using nelk::text::ShapedLine;

// The glyphs are default ones, since these tests need just their number, which feeds the cost; the
// advance serves as a label that tells one line from another.
ShapedLine LineOf(size_t glyphs, int64 advance = 640)
{
    ShapedLine line;
    line.glyphs.resize(glyphs);
    line.advance = advance;
    return line;
}

TEST(ShapeCache, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed)
{
    // Room for exactly four lines of four letters and four glyphs.
    ShapedLine sample = LineOf(4);
    // The texts below have four letters like "abcd", so each line costs exactly a quarter of the
    // budget and a fifth line must push one out.
    ShapeCache cache(4 * ShapeCache::Cost("abcd", sample));
    const char* texts[] = { "l0ne", "l1ne", "l2ne", "l3ne", "l4ne", "l5ne" };
    for (int i = 0; i < 4; i++) {
        // Advances 0, 64, 128 and 192 mark the lines, so that "l3ne" can be recognised later by
        // its 192.
        ShapedLine line = LineOf(4, 64 * i);
        ASSERT_NE(cache.Insert(1, texts[i], &line), nullptr);
    }
    EXPECT_EQ(cache.Count(), 4u);
    // Finding a line also renews it: the order from oldest is now l1ne, l2ne, l3ne, l0ne, so the
    // two inserts that follow drop l1ne and l2ne.
    ASSERT_NE(cache.Find(1, "l0ne"), nullptr) << "line 0 is now the most recently used";
    for (int i = 4; i < 6; i++) {
        ShapedLine line = LineOf(4);
        ASSERT_NE(cache.Insert(1, texts[i], &line), nullptr);
        EXPECT_LE(cache.Bytes(), cache.Budget());
    }
    EXPECT_NE(cache.Find(1, "l0ne"), nullptr) << "the line used last is kept";
    EXPECT_EQ(cache.Find(1, "l1ne"), nullptr) << "the least recently used went first";
    EXPECT_EQ(cache.Find(1, "l2ne"), nullptr) << "then the next";
    const ShapedLine* kept = cache.Find(1, "l3ne");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->advance, 3 * 64) << "a kept line is the one inserted";
    EXPECT_EQ(cache.Find(2, "l3ne"), nullptr) << "another strike's line is another line";
    EXPECT_EQ(cache.Find(1, "l3n"), nullptr) << "a shorter text is another line";
}

TEST(ShapeCache, KeepsNoLineLargerThanAQuarterOfItsBudgetAndReplacesOneInsertedAgain)
{
    ShapedLine sample = LineOf(4);
    ShapeCache cache(4 * ShapeCache::Cost("abcd", sample));
    // One glyph more than the sample under the same text takes the cost just past a quarter of the
    // budget.
    ShapedLine long_line = LineOf(5);
    EXPECT_EQ(cache.Insert(1, "abcd", &long_line), nullptr);
    EXPECT_EQ(long_line.glyphs.size(), 5u) << "a line not kept stays the caller's";
    EXPECT_EQ(cache.Bytes(), 0u);

    ShapedLine empty = LineOf(0, 0);
    // Summed before the inserts, while the empty line is still the caller's.
    size_t expected = ShapeCache::Cost("", empty) + ShapeCache::Cost("abcd", sample);
    ASSERT_NE(cache.Insert(1, "", &empty), nullptr) << "an empty line is kept too";
    ShapedLine first = LineOf(4, 64);
    ShapedLine again = LineOf(4, 128);
    ASSERT_NE(cache.Insert(1, "abcd", &first), nullptr);
    // Same strike and text as the line before, so the count stays at two and the advance found is
    // 128, not 64.
    ASSERT_NE(cache.Insert(1, "abcd", &again), nullptr);
    EXPECT_EQ(cache.Count(), 2u);
    EXPECT_EQ(cache.Find(1, "abcd")->advance, 128);
    EXPECT_EQ(cache.Bytes(), expected) << "the line replaced counts no more";
}

} // namespace
