// Fonts as values: which face they find, what they measure, and the sizes they refuse.
#include "TextSupport.h"

#include <cmath>
#include <limits>

namespace {

// The fonts are set up in the background from the first use of text on; the tests of what
// text measures and draws start once they are ready. (What comes before is tested in fresh
// processes: MissingTests.cpp, SetUpTests.cpp.)
class FontsReady : public ::testing::Environment {
public:
    // GoogleTest calls this once, before the first test of the program, so no test has to wait for
    // itself.
    void SetUp() override
    {
        ASSERT_EQ(NFont::WaitForFonts(30000000), N_OK) << "the fonts were never ready";
    }
};

// The pointer is never read. It is there so that its initialiser registers the environment during
// static initialisation, before the tests are run. GoogleTest owns the object from then on, so it
// must not be deleted here.
[[maybe_unused]] ::testing::Environment* const fonts_ready
    = ::testing::AddGlobalTestEnvironment(new FontsReady);

TEST(Font, TheDefaultIsFontconfigsSansSerifAtTwelvePixels)
{
    NFont font;
    ASSERT_EQ(font.InitCheck(), N_OK) << "a machine with fonts has a default font";
    EXPECT_EQ(font.Size(), 12);
    EXPECT_STREQ(font.Family(), "DejaVu Sans") << "fonts-dejavu-core is the sans-serif here";
    EXPECT_STREQ(font.Style(), "Book");
    NFont bold(nullptr, "Bold");
    EXPECT_STREQ(bold.Style(), "Bold");
    EXPECT_GT(bold.StringWidth("Lintra"), font.StringWidth("Lintra")) << "bold is wider";
}

struct WidthCase {
    const char* what;
    const char* text;
    float size;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WidthCase.
void PrintTo(const WidthCase& c, std::ostream* out)
{
    *out << c.what;
}

class Width : public ::testing::TestWithParam<WidthCase> { };

// The expected width is shaped from the very file fontconfig matches, at the same size, so the two
// may differ only by rounding: a thousandth of a pixel.
TEST_P(Width, IsTheSumOfTheShapedAdvances)
{
    const WidthCase& c = GetParam();
    std::string file = MatchedFile("");
    ASSERT_FALSE(file.empty()) << "fontconfig has no sans-serif";
    NFont font(nullptr, nullptr, c.size);
    EXPECT_NEAR(font.StringWidth(c.text), ShapedWidth(file, c.size, c.text), 1e-3) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Text, Width,
    ::testing::Values(WidthCase { "one letter", "l", 12 },
        WidthCase { "a word with a kerned pair", "AVATAR", 12 },
        WidthCase { "a ligature", "office", 12 }, WidthCase { "Greek", "Ελληνικά", 12 },
        WidthCase { "a fractional size", "Lintra 0123", 17.3f },
        WidthCase { "the largest size", "W", N_MAX_FONT_SIZE }),
    [](const ::testing::TestParamInfo<WidthCase>& info) {
        // Test names may hold only letters, digits and underscores, so the case's index serves;
        // its description has spaces.
        return "Case" + std::to_string(info.index);
    });

TEST(Font, TheSameTextInAnotherFaceOrSizeIsMeasuredInThatFontAgain)
{
    // Shaped lines are kept: each measure must still be of its own font.
    const char* text = "AVATAR office";
    struct Measure {
        const char* style;
        float size;
    };
    // The order matters. Bold at 12 straight after plain at 12 catches a line kept by text and
    // size alone, and plain at 12 comes back after other fonts to catch a kept width that was
    // overwritten.
    for (Measure measure : { Measure { nullptr, 12 }, Measure { nullptr, 17.3f },
             Measure { "Bold", 12 }, Measure { nullptr, 12 }, Measure { "Bold", 17.3f } }) {
        std::string file = MatchedFile("", measure.style ? measure.style : "");
        ASSERT_FALSE(file.empty());
        NFont font(nullptr, measure.style, measure.size);
        EXPECT_NEAR(font.StringWidth(text), ShapedWidth(file, measure.size, text), 1e-3)
            << (measure.style ? measure.style : "plain") << " at " << measure.size;
    }
}

TEST(Font, WidthGrowsWithTheStringAndIsZeroForNone)
{
    NFont font;
    std::string text = "Modules, 42!";
    float previous = 0;
    for (size_t length = 1; length <= text.size(); length++) {
        // The prefix is cut by bytes, which is right only while the text is ASCII; a longer UTF-8
        // sequence would be split in the middle.
        float width = font.StringWidth(text.substr(0, length).c_str());
        EXPECT_GT(width, previous) << "adding '" << text[length - 1] << "' widens the string";
        previous = width;
    }
    EXPECT_EQ(font.StringWidth(""), 0);
    EXPECT_EQ(font.StringWidth(nullptr), 0);
}

TEST(Font, AKernedPairIsNarrowerThanItsLettersApart)
{
    NFont font;
    // Each letter is measured as a string of its own, so no kerning can enter the sum on the
    // right.
    for (const char* pair : { "AV", "To", "LT" })
        EXPECT_LT(font.StringWidth(pair),
            font.StringWidth(std::string(1, pair[0]).c_str())
                + font.StringWidth(std::string(1, pair[1]).c_str()))
            << pair << " is kerned in DejaVu Sans";
}

TEST(Font, HeightIsPositiveAndScalesWithTheSize)
{
    font_height base;
    NFont(nullptr, nullptr, 12).GetHeight(&base);
    EXPECT_GT(base.ascent, 0);
    EXPECT_GT(base.descent, 0);
    EXPECT_GE(base.leading, 0);
    EXPECT_GE(base.ascent + base.descent, 12) << "a line holds the em";
    // The tolerance follows from the rounding: the base is less than 1 too large, which the factor
    // multiplies, and the scaled value is less than 1 too large itself. A design ascent of 11.1
    // gives 12, and at factor 2 it gives 23 against 24, within the 3 allowed.
    for (float factor : { 2.0f, 4.0f, 8.0f }) {
        font_height scaled;
        NFont(nullptr, nullptr, 12 * factor).GetHeight(&scaled);
        // The metrics are whole pixels, each rounded up from the design's.
        EXPECT_NEAR(scaled.ascent, base.ascent * factor, factor + 1) << "at " << 12 * factor;
        EXPECT_NEAR(scaled.descent, base.descent * factor, factor + 1) << "at " << 12 * factor;
    }
}

TEST(Font, SizesThatAreNotUsableAreRefusedAndMeasureNothing)
{
    // NaN compares false with everything, so a plain check against both limits would let it
    // through. The finite values lie on either side of the range, one of them just above its top.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0, -3,
        N_MIN_FONT_SIZE / 2, N_MAX_FONT_SIZE * 1.01f, 3e38f };
    for (float size : bad) {
        NFont font;
        EXPECT_EQ(font.SetSize(size), N_BAD_VALUE) << size;
        EXPECT_EQ(font.Size(), 12) << "a refused size leaves the font as it was";
        // Unlike SetSize, which keeps the old size, the constructor has none to fall back on: the
        // font itself reports the error and measures 0.
        NFont made(nullptr, nullptr, size);
        EXPECT_EQ(made.InitCheck(), N_BAD_VALUE) << size;
        EXPECT_EQ(made.StringWidth("abc"), 0) << size;
        // Starting from ones shows that GetHeight writes zeros, rather than leaving the caller's
        // values alone.
        font_height height { 1, 1, 1 };
        made.GetHeight(&height);
        EXPECT_EQ(height.ascent + height.descent + height.leading, 0) << size;
    }
    // Both limits are themselves usable sizes.
    NFont font;
    EXPECT_EQ(font.SetSize(N_MIN_FONT_SIZE), N_OK);
    EXPECT_EQ(font.InitCheck(), N_OK);
    EXPECT_EQ(font.SetSize(N_MAX_FONT_SIZE), N_OK);
    EXPECT_EQ(font.InitCheck(), N_OK);
}

TEST(Font, AFamilyThatDoesNotExistIsStoodInForByOneThatMeasures)
{
    NFont font("No Such Family Anywhere", "Oblique Extra");
    EXPECT_EQ(font.InitCheck(), N_OK) << "any installed font stands in";
    // Family names the face that was found, not the one asked for.
    EXPECT_STRNE(font.Family(), "No Such Family Anywhere");
    EXPECT_STRNE(font.Family(), "");
    EXPECT_GT(font.StringWidth("abc"), 0);
}

} // namespace
