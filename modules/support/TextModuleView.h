// A module view that shows one line of text in the kit's default font, dark on the frame's
// grey, and sizes itself to it. It asks for frame-change notices, so the bar lays itself out
// again whenever the view's width changes. Its height is the font's line height, whatever the
// text, so that a module never changes the bar's height by what it shows.
//
// The fonts may not be ready when the view is made (nelk/font.h): its text then measures as
// nothing, and the view draws none of it until N_FONTS_READY comes, when it measures the text
// again, resizes and draws it; so the bar never shows text cut short by a size from before.
// A subclass that handles messages of its own hands the others to
// TextModuleView::MessageReceived.
#pragma once

#include <nelk/nelk.h>

#include <string>

namespace stock {

class TextModuleView : public NView {
public:
    enum class Sizing {
        Fit, // the view takes the width of each new text
        Grow, // the view grows for a wider text and keeps its width for a narrower one
    };

    TextModuleView(const char* name, std::string text, Sizing sizing);

    void SetText(std::string new_text);
    const std::string& Text() const { return text; }
    // A text at least as wide as every text the view will show ("+100%"): the view is never
    // narrower than it, and shows its text at its right end, so that a number that changes
    // moves neither the bar nor its own digits.
    void SetWidest(std::string text);
    void Draw(NRect update) override;
    void MessageReceived(NMessage* message) override;

protected:
    // Where the text's pen starts, and its baseline.
    NPoint Pen(const std::string& line) const;

private:
    float WidthFor(const std::string& line) const;
    // Measures the text: the width it needs, and whether the fonts were ready to say so.
    float Measure(const std::string& line);

    std::string text;
    std::string widest;
    Sizing sizing;
    bool measured = false;
};

} // namespace stock
