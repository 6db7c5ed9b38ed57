// Faces and strikes: the fonts fontconfig finds, opened for HarfBuzz and FreeType.
//
// A request (a family and a style as a font names them) is matched by fontconfig once; the
// face it leads to (a file and an index) is opened once, in one mapping of the file that
// HarfBuzz and FreeType share, and kept for the life of the process, so its names stay valid
// for the fonts that report them. A strike is a face at one size: a FreeType size, a HarfBuzz
// font scaled to 26.6 pixels, and the line's metrics. Remembered requests and strikes are
// bounded; faces are bounded by the fonts installed. Not locked: the engine's lock covers it.
#pragma once

#include "text/engine/GlyphCache.h"

#include <nelk/font.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

namespace nelk::text {

struct Face {
    std::string family;
    std::string style;
    hb_blob_t* blob = nullptr;
    hb_face_t* shaping = nullptr;
    FT_Face raster = nullptr;
    // The named instance of a variable font that the index chose: 0 for none, else 1 + it.
    unsigned named_instance = 0;

    ~Face();
};

struct Strike {
    uint64 id = 0;
    Face* face = nullptr;
    int32 size64 = 0; // the size in 26.6 pixels
    FT_Size raster_size = nullptr;
    hb_font_t* shaping = nullptr;
    font_height height {};
    // Whole pixels that no glyph of the face reaches past, above and below the baseline.
    int32 above = 0;
    int32 below = 0;
    uint64 last_use = 0;

    ~Strike();
};

class Faces {
public:
    Faces() = default;
    Faces(const Faces&) = delete;
    Faces& operator=(const Faces&) = delete;
    ~Faces();

    // FreeType and the font configuration; the status of the first call, kept.
    status_t Start();
    // Lets go of the font configuration, at the process's exit: fontconfig keeps its patterns
    // behind offsets that a leak checker cannot follow. A request not matched before then
    // finds no face afterwards; the faces found stay.
    void ReleaseConfiguration();
    // The face that draws a request: the one fontconfig matches, else the default face. Null
    // when there is none, with *status saying why.
    Face* FaceFor(std::string_view family, std::string_view style, status_t* status);
    Strike* StrikeFor(Face* face, float size, status_t* status);
    // The glyph's coverage at the strike's size, its outline moved right by phase quarters of
    // a pixel. An outline that cannot be rendered gives an empty glyph.
    void Rasterize(Strike* strike, uint32 glyph, uint32 phase, Glyph* out);

private:
    struct Match {
        std::string file;
        int index = 0;
        std::string family;
        std::string style;
    };

    bool MatchOf(std::string_view family, std::string_view style, Match* match);
    Face* Open(const Match& match);

    bool started = false;
    status_t start_status = N_NO_INIT;
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    // Requests as family "\n" style, to the face that draws them (null: none).
    std::unordered_map<std::string, Face*> requests;
    // Opened faces by file "\n" index; null for a file that could not be opened.
    std::unordered_map<std::string, std::unique_ptr<Face>> files;
    std::vector<std::unique_ptr<Strike>> strikes;
    uint64 next_strike_id = 1;
    uint64 use_clock = 0;
};

} // namespace nelk::text
