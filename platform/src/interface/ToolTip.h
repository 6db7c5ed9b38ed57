// Tooltips: the views' texts, and what the kit posts to show them.
//
// A view's text is kept here, by the view, not in the view itself, so that a view keeps the
// size that modules built against the kit's headers know. The window whose view the pointer
// rests on decides when a tooltip shows and hides (WindowState's tooltip, ToolTip.cpp); the
// tooltip itself is a window of the kit's own, N_TOOLTIP_WINDOW, with a thread of its own
// that sleeps while nothing changes. The deciding window only posts to it, never locks it, so
// neither ever waits for the other; the tooltip window is made the first time one shows and
// ends with the window it belongs to (or when the application asks every window to quit).
#pragma once

#include <nelk/interface.h>

#include <string>

namespace nelk::detail {

// Codes the kit posts for tooltips: the rest timer's beat to the deciding window; show
// ("text", "where": the pointer on the screen) and hide to the tooltip window.
enum : uint32 {
    kToolTipRest = 0x5F545253, // '_TRS'
    kToolTipShow = 0x5F545348, // '_TSH'
    kToolTipHide = 0x5F544844, // '_THD'
};

// A view's text, "" for none; safe from any thread.
std::string ToolTipOf(const NView* view);
// The view goes: its text with it.
void ForgetToolTip(const NView* view);

// The tooltip's look, for the tests that read its pixels.
inline constexpr rgb_color tooltip_paper = { 255, 255, 225, 255 };
inline constexpr rgb_color tooltip_edge = { 118, 118, 118, 255 };
inline constexpr rgb_color tooltip_ink = { 0, 0, 0, 255 };

} // namespace nelk::detail
