// Screens. The main screen's frame is in screen coordinates, (0, 0) at its top-left; a 640 x
// 480 screen has the frame (0, 0, 639, 479). The frame is read from the display each time.
//
// UsableFrame is the part of the frame that no other panel reserves: on X11 the frame less
// what the struts of other clients' windows (a taskbar, a panel) and the window manager's work
// area keep for themselves; without a window manager or a panel, and on the offscreen display,
// the frame itself. On Wayland it is the frame too: there the compositor keeps a window out
// of the zones other surfaces reserve. A window is told of a change of either rectangle as of
// a change of the screen (NWindow::ScreenChanged).
//
// Coordinates are logical pixels. On a HiDPI screen the display has Scale() device pixels to
// each of them (2 for a 2560 x 1600 screen at scale 2, whose frame is then (0, 0, 1279, 799)),
// and the kit draws every window at that scale: a one-pixel line or bevel is Scale() device
// pixels wide, and text is rasterised at its size times Scale(), so that it is sharp rather
// than doubled. A program lays out, measures and draws exactly as at scale 1.
#pragma once

#include <nelk/graphics.h>

class NWindow;

struct NELK_API screen_id {
    int32 id;
    constexpr bool operator==(const screen_id&) const = default;
};

inline constexpr screen_id N_MAIN_SCREEN_ID = { 0 };

class NELK_API NScreen {
public:
    explicit NScreen(screen_id id = N_MAIN_SCREEN_ID);
    explicit NScreen(NWindow* window);
    ~NScreen();

    bool IsValid() const;
    // N_ERROR, always: the kit knows one screen, the main one.
    status_t SetToNext();
    NRect Frame() const;
    NRect UsableFrame() const;
    // Device pixels per logical pixel, 1 to 8: a whole number on X11 and Wayland (the
    // offscreen display takes fractions such as 1.5 too). 1 when there is no display. A
    // change comes to every window as a ScreenChanged.
    float Scale() const;
    color_space ColorSpace() const;
    screen_id ID() const { return id; }

private:
    screen_id id;
};
