// Screens. The main screen's frame is in screen coordinates, (0, 0) at its top-left; a 640 x
// 480 screen has the frame (0, 0, 639, 479). The frame is read from the display each time.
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
    color_space ColorSpace() const;
    screen_id ID() const { return id; }

private:
    screen_id id;
};
