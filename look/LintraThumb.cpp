#include "look/LintraThumb.h"

#include "bar/LintraWindow.h"
#include "look/ShadePalette.h"

ThumbSquares SquaresForThumb(float width)
{
    // NOTE: n is an integer, the squares are not: at width 13 the large square starts at
    // 7 / 4 - 1 = 0.75.
    int32 n = nelk::Truncate(width - 6);
    float side = float(n);
    ThumbSquares squares;
    squares.button = NRect(0, 0, side, side);
    squares.large = NRect(side / 4 - 1, side / 4 - 1, side, side);
    squares.small = NRect(0, 0, (side + 1) / 2, (side + 1) / 2);
    squares.button.OffsetBy(3, 3);
    return squares;
}

LintraThumb::LintraThumb()
    : NView(NRect(0, 0, float(thumb_width), 0), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP_BOTTOM,
        N_FULL_UPDATE_ON_RESIZE | N_WILL_DRAW)
{
    pressed_picture = new NPicture();
    raised_picture = new NPicture();
    SetViewColor(thumb_shades->base);
}

LintraThumb::~LintraThumb()
{
    delete pressed_picture;
    delete raised_picture;
}

void LintraThumb::MessageReceived(NMessage* message)
{
    // Every other message is dropped here on purpose: the thumb answers nothing else.
    if (message->what != 'LIzm')
        return;
    if (auto* window = dynamic_cast<LintraWindow*>(Window()))
        window->ToggleCollapsed();
}

void LintraThumb::AttachedToWindow()
{
    NRect window_bounds = Window()->Bounds();
    NRect bounds = Bounds();
    ResizeTo(bounds.right - bounds.left, window_bounds.bottom - window_bounds.top);

    bounds = Bounds();
    ThumbSquares squares = SquaresForThumb(bounds.right - bounds.left);

    // The small square goes second so that its face lies over the large one's.
    BeginPicture(raised_picture);
    DrawRaisedFace(squares.large);
    DrawRaisedFace(squares.small);
    EndPicture();

    BeginPicture(pressed_picture);
    DrawPressedFace(squares.large);
    DrawPressedFace(squares.small);
    EndPicture();

    auto* button = new NPictureButton(squares.button, nullptr, raised_picture, pressed_picture,
        toggle_message, N_ONE_STATE_BUTTON, N_FOLLOW_LEFT | N_FOLLOW_TOP,
        N_WILL_DRAW | N_NAVIGABLE);
    // NOTE: the target is set before the button joins the thumb.
    button->SetTarget(this);
    AddChild(button);
}

void LintraThumb::Draw(NRect)
{
    NRect bounds = Bounds();
    // The lit lines go last, so the top-right and bottom-left corners are lighter.
    SetHighColor(thumb_shades->dark);
    StrokeLine(bounds.RightTop(), bounds.RightBottom(), N_SOLID_HIGH);
    StrokeLine(bounds.LeftBottom(), bounds.RightBottom(), N_SOLID_HIGH);
    SetHighColor(thumb_shades->lighter);
    StrokeLine(bounds.LeftTop(), bounds.RightTop(), N_SOLID_HIGH);
    StrokeLine(bounds.LeftTop(), bounds.LeftBottom(), N_SOLID_HIGH);
}

void LintraThumb::DrawRaisedFace(NRect rect)
{
    SetHighColor(thumb_shades->base);
    FillRect(rect, N_SOLID_HIGH);
    SetHighColor(thumb_shades->darker);
    StrokeLine(rect.LeftTop(), rect.LeftBottom(), N_SOLID_HIGH);
    StrokeLine(rect.LeftTop(), rect.RightTop(), N_SOLID_HIGH);

    rect.left += 1;
    rect.top += 1;
    SetHighColor(thumb_shades->lighter);
    StrokeRect(rect, N_SOLID_HIGH);

    rect.InsetBy(1, 1);
    SetHighColor(thumb_shades->light);
    StrokeLine(rect.LeftTop(), rect.LeftBottom(), N_SOLID_HIGH);
    StrokeLine(rect.LeftTop(), rect.RightTop(), N_SOLID_HIGH);
    SetHighColor(thumb_shades->darker);
    StrokeLine(rect.RightTop(), rect.RightBottom(), N_SOLID_HIGH);
    StrokeLine(rect.LeftBottom(), rect.RightBottom(), N_SOLID_HIGH);

    // NOTE: on a small square this rectangle is inverted; its lines are drawn all the same.
    rect.InsetBy(1, 1);
    SetHighColor(thumb_shades->dark);
    StrokeLine(rect.RightTop(), rect.RightBottom(), N_SOLID_HIGH);
    StrokeLine(rect.LeftBottom(), rect.RightBottom(), N_SOLID_HIGH);
}

void LintraThumb::DrawPressedFace(NRect rect)
{
    SetHighColor(thumb_shades->base);
    FillRect(rect, N_SOLID_HIGH);
    SetHighColor(thumb_shades->darker);
    StrokeLine(rect.LeftTop(), rect.LeftBottom(), N_SOLID_HIGH);
    StrokeLine(rect.LeftTop(), rect.RightTop(), N_SOLID_HIGH);
    SetHighColor(thumb_shades->lighter);
    StrokeLine(rect.RightTop(), rect.RightBottom(), N_SOLID_HIGH);
    StrokeLine(rect.LeftBottom(), rect.RightBottom(), N_SOLID_HIGH);

    rect.InsetBy(1, 1);
    SetHighColor(thumb_shades->dark);
    StrokeLine(rect.LeftTop(), rect.LeftBottom(), N_SOLID_HIGH);
    StrokeLine(rect.LeftTop(), rect.RightTop(), N_SOLID_HIGH);
    SetHighColor(thumb_shades->light);
    StrokeLine(rect.RightTop(), rect.RightBottom(), N_SOLID_HIGH);
    StrokeLine(rect.LeftBottom(), rect.RightBottom(), N_SOLID_HIGH);
}
