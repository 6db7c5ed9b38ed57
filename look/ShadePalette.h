// Five shades derived from one base colour with integer arithmetic: the base itself, two
// darker and two lighter ones. The bar keeps two palettes, made once during static
// initialisation and only read afterwards, so they need no lock: grey for the module frames
// and gold for the thumb. Every colour the bar draws with is a field of one of them.
#pragma once

#include <nelk/graphics.h>

struct ShadePalette {
    rgb_color base;
    rgb_color dark;
    rgb_color darker;
    rgb_color light;
    rgb_color lighter;

    explicit ShadePalette(rgb_color base_color);
};

// Never replaced and never freed.
extern ShadePalette* frame_shades;
extern ShadePalette* thumb_shades;
