// Fonts: a family, a style and a size in pixels, held as a value.
//
// An NFont names the font it wants; the face that draws it is found (with fontconfig) and
// kept for the process. A family or style that is not installed is stood in for by the
// closest face fontconfig has, so a font draws whenever the machine has any font; Family()
// and Style() name the face that draws. A null or empty family is the default plain font:
// fontconfig's match for "sans-serif".
//
// The fonts are set up in the background. The first time any font is measured, drawn or
// asked about, the kit starts loading its text engine, reading the font configuration and
// opening the default face on a thread of its own, and that call returns at once; until a
// program uses text no font code is loaded at all. Until the set-up is done every font
// measures as nothing (a width of 0, a height of zeros), draws nothing and InitCheck()s
// N_NO_INIT, so a slow or stuck font configuration never holds up a window. Once it is done,
// every view is told with N_FONTS_READY (nelk/interface.h), and other faces are found the
// first time they are used. A program that must measure at once waits with WaitForFonts().
//
// Sizes are in pixels: the em square is Size() pixels tall. A font is usable for sizes from
// N_MIN_FONT_SIZE to N_MAX_FONT_SIZE; InitCheck() says whether the font can measure and
// draw. A font that cannot (no text engine, no font on the machine, a size out of range)
// measures 0 and draws nothing. Measuring is safe from any thread: the faces, the glyphs and
// the shaped lines behind every font are shared by the process, behind one lock.
#pragma once

#include <nelk/status.h>

#include <string>

namespace nelk::detail {
struct FontAccess;
}

// In pixels, whole ones rounded outwards: the ascent above the baseline, the descent below
// it, and the space the face leaves between one line's descent and the next line's ascent
// (none may be negative). A line of this font takes ascent + descent + leading.
struct NELK_API font_height {
    float ascent;
    float descent;
    float leading;
};

inline constexpr float N_MIN_FONT_SIZE = 1;
inline constexpr float N_MAX_FONT_SIZE = 512;
// Whether a font of this size can measure and draw: never for NaN.
inline constexpr bool is_usable_font_size(float size)
{
    return size >= N_MIN_FONT_SIZE && size <= N_MAX_FONT_SIZE;
}

class NELK_API NFont {
public:
    NFont(const char* family = nullptr, const char* style = nullptr, float size = 12);

    // Null or empty keeps the default for that part: the default family, its plain style.
    void SetFamilyAndStyle(const char* family, const char* style);
    // N_BAD_VALUE for a size that is not a number or out of range; the font keeps its size.
    status_t SetSize(float size);
    float Size() const { return size; }

    // The family and style of the face that draws this font, once the fonts are ready;
    // otherwise what was asked for ("" for the default). The names of a face stay valid for
    // the process; the names asked for, while the font is unchanged.
    const char* Family() const;
    const char* Style() const;

    // N_OK when the font measures and draws; N_BAD_VALUE for a size out of range, N_NO_INIT
    // while the fonts are being set up, N_NOT_SUPPORTED when the text engine cannot be
    // loaded, N_ENTRY_NOT_FOUND when no font is installed.
    status_t InitCheck() const;

    // Starts the set-up of the fonts if it has not started, and waits until it is done, at
    // most timeout microseconds (a negative one: without a bound). N_OK when text measures
    // and draws from now on; N_TIMED_OUT; otherwise why there is no text, as InitCheck says.
    static status_t WaitForFonts(bigtime_t timeout);

    // The width of a line of UTF-8 text: the sum of its shaped advances, kerning included.
    // Each byte that is not part of a well-formed sequence counts as one U+FFFD; null counts
    // as "", and text longer than 64 MiB as nothing.
    float StringWidth(const char* utf8) const;
    // Zeros when the font cannot be used.
    void GetHeight(font_height* height) const;

private:
    friend struct nelk::detail::FontAccess;

    std::string family;
    std::string style;
    float size;
};
