// The text engine: libnelk-text.so's one class, made by its one export.
//
// One lock covers everything: the faces, the strikes, the glyph and shape caches, and the
// shaping buffer. It is held for the whole of a call, also while the caller's sink blends the
// glyphs, since the masks it hands out are the cache's own. Calls from several windows'
// threads thus take turns; each is a few microseconds once its line and glyphs are cached
// (bench/TextBench.cpp).
#include "text/TextEngine.h"
#include "text/engine/Faces.h"
#include "text/engine/GlyphCache.h"
#include "text/engine/ShapeCache.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace nelk::text {

namespace {

// Coverage bytes of all fonts' glyphs together, and their bookkeeping.
constexpr size_t glyph_budget = size_t(4) << 20;
// Shaped lines of all fonts together: some thousands of a bar's short lines.
constexpr size_t shape_budget = size_t(512) << 10;
// Longer text is refused, and a buffer that shaped more than this much is made anew; no
// longer line is kept shaped.
constexpr size_t max_text_length = size_t(1) << 26;
constexpr size_t kept_buffer_length = 4096;
// Farther than this from the origin no glyph can meet any framebuffer.
constexpr int64 far_away = int64(1) << 30;

int64 FloorDivide(int64 a, int64 b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

class FontEngine final : public Engine {
public:
    FontEngine()
        : cache(glyph_budget)
        , shapes(shape_budget)
    {
    }

    // NOTE: at exit, a set-up still reading the configuration (from a FIFO that nobody
    // writes) holds the lock for good: the configuration is left to it.
    void ReleaseConfiguration()
    {
        std::unique_lock lock(mutex, std::try_to_lock);
        if (lock)
            faces.ReleaseConfiguration();
    }
    ~FontEngine() override { hb_buffer_destroy(buffer); }

    status_t Start() override
    {
        std::lock_guard lock(mutex);
        return faces.Start();
    }

    status_t Check(const FontRequest& font, const char** family, const char** style) override
    {
        std::lock_guard lock(mutex);
        return Guarded([&]() -> status_t {
            // The face is found whatever the size, so that its names are known.
            status_t status;
            Face* face = FaceFor(font, &status);
            if (!face)
                return status;
            if (family)
                *family = face->family.c_str();
            if (style)
                *style = face->style.c_str();
            return StrikeFor(font, &status) ? N_OK : status;
        });
    }

    float Width(const FontRequest& font, const char* utf8, size_t length) override
    {
        std::lock_guard lock(mutex);
        float width = 0;
        Guarded([&]() -> status_t {
            status_t status;
            Strike* strike = StrikeFor(font, &status);
            if (!strike)
                return status;
            int64 advance = 0;
            if ((status = ForEachGlyph(strike, utf8, length, &advance, [](const PlacedGlyph&) {}))
                != N_OK)
                return status;
            width = float(double(advance) / 64);
            return N_OK;
        });
        return width;
    }

    status_t Height(const FontRequest& font, font_height* height) override
    {
        std::lock_guard lock(mutex);
        return Guarded([&]() -> status_t {
            status_t status;
            Strike* strike = StrikeFor(font, &status);
            if (strike)
                *height = strike->height;
            return status;
        });
    }

    status_t Draw(const FontRequest& font, const char* utf8, size_t length, int32 pen_x,
        int32 pen_y, Area clip, MaskSink sink, void* context) override
    {
        std::lock_guard lock(mutex);
        return Guarded([&]() -> status_t {
            status_t status;
            Strike* strike = StrikeFor(font, &status);
            if (!strike)
                return status;
            // A line whose glyphs cannot reach the clip is not even shaped; the margin of an
            // em leaves room for marks stacked past the face's box.
            int32 margin = strike->size64 / 64 + 1;
            if (int64(pen_y) + strike->below + margin < clip.top
                || int64(pen_y) - strike->above - margin >= clip.bottom)
                return N_OK;
            int64 advance = 0;
            return ForEachGlyph(strike, utf8, length, &advance, [&](const PlacedGlyph& placed) {
                Place(strike, placed, pen_x, pen_y, clip, sink, context);
            });
        });
    }

private:
    // Runs a call's body; running out of memory in it ends the call with a status.
    template <typename Body> status_t Guarded(Body body)
    {
        try {
            return body();
        } catch (...) {
            return N_NO_MEMORY;
        }
    }

    Face* FaceFor(const FontRequest& font, status_t* status)
    {
        return faces.FaceFor(font.family ? font.family : "", font.style ? font.style : "", status);
    }

    Strike* StrikeFor(const FontRequest& font, status_t* status)
    {
        if (!(font.size >= N_MIN_FONT_SIZE && font.size <= max_drawn_size)) {
            *status = N_BAD_VALUE;
            return nullptr;
        }
        Face* face = FaceFor(font, status);
        return face ? faces.StrikeFor(face, font.size, status) : nullptr;
    }

    // Runs each with the line's placed glyphs, in order, and gives its advance: the line kept
    // shaped in the cache, or shaped now (and kept, unless it is too long to keep).
    template <typename Each>
    status_t ForEachGlyph(
        Strike* strike, const char* utf8, size_t length, int64* advance, Each each)
    {
        std::string_view text(utf8 ? utf8 : "", utf8 ? length : 0);
        const ShapedLine* line = shapes.Find(strike->id, text);
        ShapedLine shaped;
        if (!line) {
            status_t status = Shape(strike, utf8, length);
            if (status != N_OK) {
                ForgetLongText(length);
                return status;
            }
            if (length > kept_buffer_length) {
                *advance = PlaceShaped(each);
                ForgetLongText(length);
                return N_OK;
            }
            shaped.glyphs.reserve(hb_buffer_get_length(buffer));
            shaped.advance
                = PlaceShaped([&](const PlacedGlyph& placed) { shaped.glyphs.push_back(placed); });
            line = shapes.Insert(strike->id, text, &shaped);
            if (!line)
                line = &shaped;
        }
        for (const PlacedGlyph& placed : line->glyphs)
            each(placed);
        *advance = line->advance;
        return N_OK;
    }

    // Shapes the text into the buffer. Bytes that are not UTF-8 become U+FFFD, which HarfBuzz
    // reads no further than length.
    status_t Shape(Strike* strike, const char* utf8, size_t length)
    {
        if (length > max_text_length)
            return N_BAD_VALUE;
        if (!buffer) {
            buffer = hb_buffer_create();
            if (!hb_buffer_allocation_successful(buffer))
                return N_NO_MEMORY;
        }
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, utf8 ? utf8 : "", int(length), 0, int(length));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(strike->shaping, buffer, nullptr, 0);
        return hb_buffer_allocation_successful(buffer) ? N_OK : N_NO_MEMORY;
    }

    // Places the shaped glyphs of the buffer along the line, handing each to each; the line's
    // advance. A glyph's origin lies at the pen's pixel plus its shaped offset: whole pixels
    // vertically, quarter pixels across (the phase of its cached rendering).
    template <typename Each> int64 PlaceShaped(Each each)
    {
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        int64 advance_x = 0;
        int64 advance_y = 0;
        for (unsigned i = 0; i < count; i++) {
            int64 x = advance_x + positions[i].x_offset;
            int64 y = advance_y + positions[i].y_offset;
            advance_x += positions[i].x_advance;
            advance_y += positions[i].y_advance;
            int64 whole = FloorDivide(x, 64);
            uint32 phase = uint32((x - whole * 64 + 8) / 16);
            if (phase == 4) {
                whole++;
                phase = 0;
            }
            each(PlacedGlyph { infos[i].codepoint, phase, whole, FloorDivide(y + 32, 64) });
        }
        return advance_x;
    }

    void ForgetLongText(size_t length)
    {
        if (length > kept_buffer_length) {
            hb_buffer_destroy(buffer);
            buffer = nullptr;
        }
    }

    // Whether a glyph not yet rendered might meet the clip, from its outline's box.
    bool MayMeet(Strike* strike, uint32 glyph, int64 column, int64 row, Area clip)
    {
        hb_glyph_extents_t extents;
        if (!hb_font_get_glyph_extents(strike->shaping, glyph, &extents))
            return true;
        // 26.6 pixels, y upwards; a pixel on every side for hinting and the phase.
        int64 left = column + FloorDivide(extents.x_bearing, 64) - 1;
        int64 right = column + FloorDivide(int64(extents.x_bearing) + extents.width + 63, 64) + 2;
        int64 top = row - FloorDivide(int64(extents.y_bearing) + 63, 64) - 1;
        int64 bottom = row - FloorDivide(int64(extents.y_bearing) + extents.height, 64) + 2;
        return left < clip.right && right > clip.left && top < clip.bottom && bottom > clip.top;
    }

    // Hands a placed glyph to the sink when it may show, rendering it first if it is not
    // cached yet.
    void Place(Strike* strike, const PlacedGlyph& placed, int32 pen_x, int32 pen_y, Area clip,
        MaskSink sink, void* context)
    {
        int64 column = pen_x + placed.column;
        int64 row = pen_y - placed.row;
        if (column < -far_away || column > far_away || row < -far_away || row > far_away)
            return;
        GlyphKey key { strike->id, placed.glyph, placed.phase };
        const Glyph* glyph = cache.Find(key);
        Glyph uncached;
        if (!glyph) {
            if (!MayMeet(strike, placed.glyph, column, row, clip))
                return;
            faces.Rasterize(strike, placed.glyph, placed.phase, &uncached);
            glyph = cache.Insert(key, &uncached);
            if (!glyph)
                glyph = &uncached;
        }
        if (glyph->width == 0 || glyph->height == 0)
            return;
        Mask mask { glyph->coverage.get(), glyph->width, glyph->height, glyph->width,
            int32(column + glyph->x), int32(row + glyph->y) };
        sink(context, mask);
    }

    std::mutex mutex;
    Faces faces;
    GlyphCache cache;
    ShapeCache shapes;
    hb_buffer_t* buffer = nullptr;
};

} // namespace

} // namespace nelk::text

// One engine for the process, made by the first call. It lives as long as the process: a
// thread may measure text until the very end, so only the font configuration is let go at
// exit. NOTE: the engine is made on the kit's fonts thread and let go of on the thread that
// exits; the pointer between them is atomic.
extern "C" nelk::text::Engine* nelk_text_engine_create(int32 version)
{
    using nelk::text::FontEngine;
    if (version != nelk::text::engine_version)
        return nullptr;
    static std::atomic<FontEngine*> made { nullptr };
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            made.store(new FontEngine);
            std::atexit([] { made.load()->ReleaseConfiguration(); });
        } catch (...) {
        }
    });
    return made.load();
}
