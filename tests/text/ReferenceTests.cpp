// DrawString against a reference made without the kit: each glyph rendered by FreeType itself
// from the file fontconfig gives for the default font, with the load flags the engine uses
// (light hinting, no embedded bitmaps, grey coverage), and blended by the test with the
// documented formula: every pixel is the high colour over what was there, by the glyph's
// coverage, rounded. A kit whose blending swaps its colours, blends twice, or blends in
// another light (a gamma) differs from it by far more than the one step allowed. At scale 2
// the reference is FreeType's rendering at twice the size, on twice the pixels.
#include "TextSupport.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <memory>

namespace {

using nelk::testing::Image;
using nelk::testing::PixelOf;

constexpr float size = 15;
constexpr rgb_color ink = { 30, 140, 210, 255 };
// Two papers side by side, so that a blend that mixes up the colours shows on both.
constexpr rgb_color left_paper = { 250, 240, 200, 255 };
constexpr rgb_color right_paper = { 40, 30, 60, 255 };
constexpr int32 width = 200;
constexpr int32 height = 28;
constexpr int32 baseline = 20;

struct Letter {
    const char* text;
    int32 pen_x;
};
// Each letter alone at a whole pixel, so that its glyph lies at phase 0 and no two overlap.
constexpr Letter letters[] = { { "g", 3 }, { "A", 22 }, { "&", 44 }, { "W", 66 }, { "e", 104 },
    { "Q", 124 }, { "@", 148 }, { "y", 176 } };

struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeFace()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

uint8 Mix(uint8 over, uint8 under, uint32 coverage)
{
    return uint8(std::lround((double(over) * coverage + double(under) * (255 - coverage)) / 255));
}

uint32 Blended(uint32 under, rgb_color over, uint32 coverage)
{
    auto channel = [&](int shift) { return uint8(under >> shift); };
    return 0xff000000u | uint32(Mix(over.red, channel(16), coverage)) << 16
        | uint32(Mix(over.green, channel(8), coverage)) << 8 | Mix(over.blue, channel(0), coverage);
}

// The papers, with every letter's FreeType bitmap blended over them, all of it at a whole
// scale: the window's pixels times the scale, the font's size times the scale, and each
// letter's pen at the left edge and the bottom row of its pixel's block. False when FreeType
// cannot render a letter.
bool Reference(const std::string& file, Image* image, int32* partial, int32 scale = 1)
{
    const int32 wide = width * scale;
    const int32 high = height * scale;
    image->width = wide;
    image->height = high;
    image->pixels.assign(size_t(wide) * high, 0);
    for (int32 y = 0; y < high; y++) {
        for (int32 x = 0; x < wide; x++)
            image->pixels[size_t(y) * wide + x] = PixelOf(x < wide / 2 ? left_paper : right_paper);
    }
    FreeTypeFace ft;
    if (FT_Init_FreeType(&ft.library) != 0
        || FT_New_Face(ft.library, file.c_str(), 0, &ft.face) != 0
        || FT_Set_Char_Size(ft.face, 0, FT_F26Dot6(std::lround(size * scale * 64)), 72, 72) != 0)
        return false;
    *partial = 0;
    for (const Letter& letter : letters) {
        FT_UInt glyph = FT_Get_Char_Index(ft.face, FT_ULong(letter.text[0]));
        if (glyph == 0
            || FT_Load_Glyph(ft.face, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0
            || FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        const FT_Bitmap& bitmap = ft.face->glyph->bitmap;
        // The glyph's origin is the left edge of the pen's pixel; the baseline is that
        // pixel's bottom edge, so bitmap row 0 lies bitmap_top rows up from the row above it.
        int32 left = letter.pen_x * scale + ft.face->glyph->bitmap_left;
        int32 top = (baseline + 1) * scale - ft.face->glyph->bitmap_top;
        for (int32 row = 0; row < int32(bitmap.rows); row++) {
            for (int32 column = 0; column < int32(bitmap.width); column++) {
                uint32 coverage = bitmap.buffer[row * bitmap.pitch + column];
                int32 x = left + column;
                int32 y = top + row;
                if (coverage == 0 || x < 0 || x >= wide || y < 0 || y >= high)
                    continue;
                uint32& pixel = image->pixels[size_t(y) * wide + x];
                pixel = Blended(pixel, ink, coverage);
                *partial += coverage < 255;
            }
        }
    }
    return true;
}

// The letters drawn by the kit on the papers, at the screen's scale.
Image Drawn()
{
    return DrawnImage(width, height, [](NView* view) {
        view->SetHighColor(left_paper);
        view->FillRect(NRect(0, 0, width / 2 - 1, height - 1));
        view->SetHighColor(right_paper);
        view->FillRect(NRect(width / 2, 0, width - 1, height - 1));
        view->SetFont(NFont(nullptr, nullptr, size));
        view->SetHighColor(ink);
        for (const Letter& letter : letters)
            view->DrawString(letter.text, NPoint(float(letter.pen_x), baseline));
    });
}

// How many pixels of two pictures of one size differ by more than 1 in a channel; the first
// of them goes to first, in words.
int32 Differing(const Image& drawn, const Image& reference, std::string* first)
{
    int32 off = 0;
    for (int32 y = 0; y < reference.height; y++) {
        for (int32 x = 0; x < reference.width; x++) {
            uint32 got = drawn.At(x, y);
            uint32 wanted = reference.At(x, y);
            int32 worst = 0;
            for (int shift : { 0, 8, 16 })
                worst = std::max(
                    worst, std::abs(int32(uint8(got >> shift)) - int32(uint8(wanted >> shift))));
            if (worst <= 1)
                continue;
            if (off++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "first at %d, %d: %06x, FreeType blended %06x", x,
                    y, got & 0xffffff, wanted & 0xffffff);
                *first = text;
            }
        }
    }
    return off;
}

TEST_F(Offscreen, DrawStringIsFreeTypesCoverageBlendedByTheDocumentedFormula)
{
    std::string file = MatchedFile("");
    ASSERT_FALSE(file.empty()) << "fontconfig has no sans-serif";
    Image reference;
    int32 partial = 0;
    ASSERT_TRUE(Reference(file, &reference, &partial)) << "FreeType cannot render " << file;
    ASSERT_GT(partial, 100) << "the letters' edges are partly covered, where blending shows";

    Image drawn = Drawn();
    ASSERT_EQ(drawn.width, width);
    std::string first;
    int32 off = Differing(drawn, reference, &first);
    EXPECT_EQ(off, 0) << off << " pixels differ by more than 1 in a channel; " << first;
}

// The same letters at scale 2 are FreeType's rendering at twice the size, which the letters
// of scale 1 doubled pixel for pixel are not: those differ from it all along their edges.
TEST_F(Offscreen, AtScaleTwoTextIsRasterisedAtTwiceItsSizeNotDoubled)
{
    std::string file = MatchedFile("");
    ASSERT_FALSE(file.empty()) << "fontconfig has no sans-serif";
    Image reference;
    int32 partial = 0;
    ASSERT_TRUE(Reference(file, &reference, &partial, 2)) << "FreeType cannot render " << file;
    Image at_one;
    ASSERT_TRUE(Reference(file, &at_one, &partial, 1));
    Image doubled { at_one.width * 2, at_one.height * 2, {} };
    for (int32 y = 0; y < doubled.height; y++)
        for (int32 x = 0; x < doubled.width; x++)
            doubled.pixels.push_back(at_one.At(x / 2, y / 2));
    std::string first;
    ASSERT_GT(Differing(doubled, reference, &first), 500)
        << "the letters doubled are far from the letters at twice the size";

    nelk::testing::SetScreenScale(2);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    Image drawn = Drawn();
    nelk::testing::SetScreenScale(1);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    ASSERT_EQ(drawn.width, width * 2);
    ASSERT_EQ(drawn.height, height * 2);
    int32 off = Differing(drawn, reference, &first);
    EXPECT_EQ(off, 0) << off << " pixels differ by more than 1 in a channel; " << first;
}

} // namespace
