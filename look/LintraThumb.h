// The gold handle at the bar's left end: thumb_width wide, as tall as the window, with a
// one-pixel raised bevel and a small picture button near its top. The window builds the
// thumb and adds it as its first child; the attach hook, on the thread that builds the
// window, sizes the thumb to the window's height, records the button's two faces and adds
// the button. The button sends toggle_message to the thumb, which asks its window to
// collapse or expand. Drawing and messages run on the window's thread with the window
// locked; the thumb takes no lock of its own.
#pragma once

#include <nelk/nelk.h>

// The one message the thumb's button sends ('LIzm', no fields). Never freed.
extern NMessage* toggle_message;

// The squares of the thumb's button for a thumb of the given width, with n the width minus 6
// truncated toward zero. All three are in the button's own coordinates except button, the
// button's frame in the thumb's. The quarters and halves are floating-point divisions.
struct ThumbSquares {
    NRect button;
    NRect large;
    NRect small;
};

ThumbSquares SquaresForThumb(float width);

class LintraThumb : public NView {
public:
    LintraThumb();
    ~LintraThumb() override;

    void MessageReceived(NMessage* message) override;
    void AttachedToWindow() override;
    void Draw(NRect update) override;

    // One bevelled square each, drawn into this view in thumb_shades; used while recording
    // the button's pictures. Each works on its own copy of the rectangle.
    void DrawRaisedFace(NRect rect);
    void DrawPressedFace(NRect rect);

private:
    // Owned by the thumb; the button keeps copies of its own.
    NPicture* raised_picture = nullptr;
    NPicture* pressed_picture = nullptr;
};
