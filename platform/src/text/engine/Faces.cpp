#include "text/engine/Faces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include FT_OUTLINE_H
#include FT_SIZES_H

namespace nelk::text {

namespace {

// Past these many remembered requests they are forgotten at once (their faces stay); past
// these many strikes the least recently used one goes.
constexpr size_t max_requests = 256;
constexpr size_t max_strikes = 32;

// Light hinting: outlines snap to the pixel grid vertically only, so stems and the x-height
// are crisp at small sizes while the shapes and the advances stay those of the design, and a
// glyph may sit at any quarter pixel across. Embedded bitmaps are left out: every glyph is
// grey coverage of its outline.
constexpr FT_Int32 load_flags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;

std::string String(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value)
        return {};
    return reinterpret_cast<const char*>(value);
}

int32 CeilPixels(double value)
{
    return int32(std::ceil(std::clamp(value, -1e6, 1e6)));
}

} // namespace

Face::~Face()
{
    if (raster)
        FT_Done_Face(raster);
    hb_face_destroy(shaping);
    hb_blob_destroy(blob);
}

Strike::~Strike()
{
    if (raster_size)
        FT_Done_Size(raster_size);
    hb_font_destroy(shaping);
}

Faces::~Faces()
{
    // NOTE: strikes hold sizes of faces, and faces belong to the library.
    strikes.clear();
    requests.clear();
    files.clear();
    if (library)
        FT_Done_FreeType(library);
    if (config)
        FcConfigDestroy(config);
}

status_t Faces::Start()
{
    if (started)
        return start_status;
    started = true;
    if (FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        return start_status = N_NOT_SUPPORTED;
    }
    // The kit's own configuration, with the fonts it lists: another user of fontconfig in the
    // process neither sees it nor changes it.
    config = FcInitLoadConfigAndFonts();
    if (!config)
        return start_status = N_ENTRY_NOT_FOUND;
    return start_status = N_OK;
}

void Faces::ReleaseConfiguration()
{
    if (config)
        FcConfigDestroy(config);
    config = nullptr;
}

bool Faces::MatchOf(std::string_view family, std::string_view style, Match* match)
{
    if (!config)
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    std::string family_name(family.empty() ? std::string_view("sans-serif") : family);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family_name.c_str()));
    if (!style.empty()) {
        std::string style_name(style);
        FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style_name.c_str()));
    }
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found)
        return false;
    match->file = String(found, FC_FILE);
    match->family = String(found, FC_FAMILY);
    match->style = String(found, FC_STYLE);
    if (FcPatternGetInteger(found, FC_INDEX, 0, &match->index) != FcResultMatch)
        match->index = 0;
    FcPatternDestroy(found);
    return !match->file.empty();
}

Face* Faces::Open(const Match& match)
{
    std::string key = match.file + "\n" + std::to_string(match.index);
    if (auto found = files.find(key); found != files.end())
        return found->second.get();
    std::unique_ptr<Face>& slot = files[key];
    auto face = std::make_unique<Face>();
    face->family = match.family;
    face->style = match.style;
    face->blob = hb_blob_create_from_file_or_fail(match.file.c_str());
    if (!face->blob)
        return nullptr;
    unsigned length = 0;
    const char* data = hb_blob_get_data(face->blob, &length);
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data), FT_Long(length),
            match.index, &face->raster)
        != 0) {
        face->raster = nullptr;
        return nullptr;
    }
    if (!FT_IS_SCALABLE(face->raster))
        return nullptr;
    face->shaping = hb_face_create(face->blob, unsigned(match.index) & 0xffff);
    face->named_instance = unsigned(match.index) >> 16;
    slot = std::move(face);
    return slot.get();
}

Face* Faces::FaceFor(std::string_view family, std::string_view style, status_t* status)
{
    *status = Start();
    if (*status != N_OK)
        return nullptr;
    std::string key = std::string(family) + "\n" + std::string(style);
    if (auto found = requests.find(key); found != requests.end()) {
        *status = found->second ? N_OK : N_ENTRY_NOT_FOUND;
        return found->second;
    }
    Match match;
    Face* face = MatchOf(family, style, &match) ? Open(match) : nullptr;
    if (!face && !(family.empty() && style.empty()))
        face = FaceFor({}, {}, status);
    if (requests.size() >= max_requests)
        requests.clear();
    requests.emplace(std::move(key), face);
    *status = face ? N_OK : N_ENTRY_NOT_FOUND;
    return face;
}

Strike* Faces::StrikeFor(Face* face, float size, status_t* status)
{
    int32 size64 = int32(std::lround(size * 64));
    for (auto& strike : strikes) {
        if (strike->face == face && strike->size64 == size64) {
            strike->last_use = ++use_clock;
            *status = N_OK;
            return strike.get();
        }
    }
    auto strike = std::make_unique<Strike>();
    strike->id = next_strike_id++;
    strike->face = face;
    strike->size64 = size64;
    FT_Face raster = face->raster;
    if (FT_New_Size(raster, &strike->raster_size) != 0 || FT_Activate_Size(strike->raster_size) != 0
        || FT_Set_Char_Size(raster, 0, size64, 72, 72) != 0) {
        *status = N_ERROR;
        return nullptr;
    }
    // FreeType rounds the scaled line metrics to whole pixels, outwards, which is what a
    // line of text in a view wants.
    const FT_Size_Metrics& metrics = strike->raster_size->metrics;
    float ascent = float(metrics.ascender) / 64;
    float descent = float(-metrics.descender) / 64;
    strike->height
        = { ascent, descent, std::max(0.0f, float(metrics.height) / 64 - ascent - descent) };
    double scale = double(size64) / 64 / double(raster->units_per_EM ? raster->units_per_EM : 1);
    strike->above = CeilPixels(double(raster->bbox.yMax) * scale) + 1;
    strike->below = CeilPixels(-double(raster->bbox.yMin) * scale) + 1;
    strike->shaping = hb_font_create(face->shaping);
    hb_font_set_scale(strike->shaping, size64, size64);
    if (face->named_instance)
        hb_font_set_var_named_instance(strike->shaping, face->named_instance - 1);
    strike->last_use = ++use_clock;
    if (strikes.size() >= max_strikes) {
        auto oldest = std::min_element(strikes.begin(), strikes.end(),
            [](const auto& a, const auto& b) { return a->last_use < b->last_use; });
        strikes.erase(oldest);
    }
    strikes.push_back(std::move(strike));
    *status = N_OK;
    return strikes.back().get();
}

void Faces::Rasterize(Strike* strike, uint32 glyph, uint32 phase, Glyph* out)
{
    *out = Glyph {};
    FT_Face raster = strike->face->raster;
    if (FT_Activate_Size(strike->raster_size) != 0 || FT_Load_Glyph(raster, glyph, load_flags) != 0)
        return;
    FT_GlyphSlot slot = raster->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return;
    FT_Outline_Translate(&slot->outline, FT_Pos(phase) * 16, 0);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0)
        return;
    out->width = int32(bitmap.width);
    out->height = int32(bitmap.rows);
    out->x = slot->bitmap_left;
    // The baseline is the bottom edge of the origin's pixel row, so the row just above it
    // (bitmap_top 1) is the origin's own.
    out->y = 1 - slot->bitmap_top;
    out->coverage.reset(new uint8[size_t(out->width) * size_t(out->height)]);
    for (int32 row = 0; row < out->height; row++) {
        const uint8* source = bitmap.pitch >= 0
            ? bitmap.buffer + size_t(row) * size_t(bitmap.pitch)
            : bitmap.buffer + size_t(out->height - 1 - row) * size_t(-bitmap.pitch);
        std::memcpy(
            out->coverage.get() + size_t(row) * size_t(out->width), source, size_t(out->width));
    }
}

} // namespace nelk::text
