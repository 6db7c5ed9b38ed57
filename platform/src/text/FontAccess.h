// What the kit reads of a font to hand it to the engine.
#pragma once

#include "text/EngineLoader.h"

#include <nelk/font.h>

namespace nelk::detail {

struct FontAccess {
    static text::FontRequest RequestOf(const NFont& font)
    {
        return { font.family.c_str(), font.style.c_str(), font.size };
    }
    static bool HasUsableSize(const NFont& font) { return is_usable_font_size(font.size); }
};

} // namespace nelk::detail
