// Shared by the text tests: what fontconfig and HarfBuzz say on their own, apart from the
// kit, and one string drawn into a window of its own.
#pragma once

#include "tests/support/KitWindows.h"

#include <nelk/font.h>

#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <cmath>
#include <string>

using namespace window_testing;

// The file of the face fontconfig matches for a family and style (empty: the defaults).
inline std::string MatchedFile(const std::string& family, const std::string& style = "")
{
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY,
        reinterpret_cast<const FcChar8*>(family.empty() ? "sans-serif" : family.c_str()));
    if (!style.empty())
        FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::string file;
    FcChar8* value = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch)
        file = reinterpret_cast<const char*>(value);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return file;
}

// The sum of the advances HarfBuzz gives the text in the face of that file at size pixels.
inline double ShapedWidth(const std::string& file, float size, const std::string& text)
{
    hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    int scale = int(std::lround(size * 64));
    hb_font_set_scale(font, scale, scale);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    double width = 0;
    for (unsigned i = 0; i < count; i++)
        width += positions[i].x_advance / 64.0;
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return width;
}

inline constexpr rgb_color ink_blue = { 30, 60, 200, 255 };
inline constexpr rgb_color paper = { 250, 240, 200, 255 };

// The pixels of a window of the given size whose one view, in paper, draws as told.
inline nelk::testing::Image DrawnImage(int32 width, int32 height, std::function<void(NView*)> draw)
{
    ShownWindow shown(NRect(0, 0, float(width - 1), float(height - 1)));
    auto* view = new DrawnView(NRect(0, 0, float(width - 1), float(height - 1)), std::move(draw));
    view->SetViewColor(paper);
    shown.window->AddChild(view);
    shown.Show();
    return nelk::testing::ReadWindow(shown.window);
}

// The pixels that differ from paper.
inline int32 InkCount(const nelk::testing::Image& image)
{
    int32 count = 0;
    for (uint32 pixel : image.pixels)
        count += pixel != nelk::testing::PixelOf(paper);
    return count;
}
