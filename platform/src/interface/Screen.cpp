/*
 * Answers questions about the main screen by asking the display on each call, keeping nothing but
 * the id. The queries check IsValid first, and an invalid screen gives a default rectangle, a
 * scale of 1 or N_NO_COLOR_SPACE.
 */
#include "display/backend.h"

#include <nelk/screen.h>

NScreen::NScreen(screen_id id)
    : id(id)
{
}

// The window is not consulted: whichever is passed, null included, the main screen is chosen.
NScreen::NScreen(NWindow*)
    : id(N_MAIN_SCREEN_ID)
{
}

NScreen::~NScreen() = default;

// The kit shows one screen, the main one.
bool NScreen::IsValid() const
{
    return id == N_MAIN_SCREEN_ID && nelk::display::Display();
}

status_t NScreen::SetToNext()
{
    return N_ERROR;
}

NRect NScreen::Frame() const
{
    auto* display = IsValid() ? nelk::display::Display() : nullptr;
    return display ? display->MainScreenFrame() : NRect();
}

NRect NScreen::UsableFrame() const
{
    auto* display = IsValid() ? nelk::display::Display() : nullptr;
    return display ? display->MainScreenUsableFrame() : NRect();
}

float NScreen::Scale() const
{
    auto* display = IsValid() ? nelk::display::Display() : nullptr;
    return display ? display->MainScreenScale().Factor() : 1;
}

color_space NScreen::ColorSpace() const
{
    return IsValid() ? N_RGB32 : N_NO_COLOR_SPACE;
}
