// The one door between the kit and its text engine.
//
// The engine (fontconfig, FreeType and HarfBuzz) lives in libnelk-text.so beside libnelk.so
// and is loaded by the first font that is measured or drawn (EngineLoader.h), so a program
// without text never maps it or its libraries. This header is all that both sides share:
// plain types, no font library's headers. The kit calls through it from any thread; the
// engine serialises its calls itself. Nothing is thrown across it.
#pragma once

#include <nelk/font.h>

#include <cstddef>

namespace nelk::text {

// Raised whenever this interface changes: an engine built against another one refuses to be
// made, and the kit runs without text.
inline constexpr int32 engine_version = 2;
inline constexpr const char* engine_file = "libnelk-text.so";
inline constexpr const char* engine_factory = "nelk_text_engine_create";

// What a font asks for: empty family and style mean the defaults. A font's size is a usable
// one (nelk/font.h); the kit draws at a display's scale by asking for that size times the
// scale, up to max_drawn_size.
inline constexpr float max_drawn_size = N_MAX_FONT_SIZE * 8;
struct FontRequest {
    const char* family;
    const char* style;
    float size;
};

// A whole-pixel rectangle, right and bottom exclusive.
struct Area {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

// One glyph's coverage, 0 to 255 a pixel, rows of stride bytes; its top-left pixel lands on
// (x, y) of the target. Valid only during the call that receives it.
struct Mask {
    const uint8* coverage;
    int32 width;
    int32 height;
    int32 stride;
    int32 x;
    int32 y;
};

typedef void (*MaskSink)(void* context, const Mask& mask);

class Engine {
public:
    virtual ~Engine() = default;

    // Reads the font configuration: done by the first call that needs a face, or here.
    virtual status_t Start() = 0;
    // InitCheck of a font; family and style, when not null, get the names of the face that
    // draws it, which stay valid for the life of the process.
    virtual status_t Check(const FontRequest& font, const char** family, const char** style) = 0;
    virtual float Width(const FontRequest& font, const char* utf8, size_t length) = 0;
    virtual status_t Height(const FontRequest& font, font_height* height) = 0;
    // Shapes the text and hands each glyph that may meet clip to sink, in order. The pen
    // starts at pixel (pen_x, pen_y): the glyph origin lies on that pixel's left edge, and
    // the baseline on its bottom edge.
    virtual status_t Draw(const FontRequest& font, const char* utf8, size_t length, int32 pen_x,
        int32 pen_y, Area clip, MaskSink sink, void* context)
        = 0;
};

} // namespace nelk::text

// The engine's one export: the process's one engine, made by the first call. Null when
// version is not the engine's own, or when there is no memory for it.
extern "C" __attribute__((visibility("default"))) nelk::text::Engine* nelk_text_engine_create(
    int32 version);
