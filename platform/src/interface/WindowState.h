// A window's private half: its native window, framebuffer, invalid area and pointer state.
// Touched only with the window locked.
#pragma once

#include "display/backend.h"
#include "interface/Canvas.h"

#include <nelk/interface.h>
#include <nelk/timer.h>

#include <memory>
#include <string>
#include <unordered_set>

namespace nelk::detail {

struct WindowState {
    NRect frame; // on the screen
    std::string title;
    window_type type;
    uint32 flags;
    uint32 workspaces;
    bool hidden = true;
    bool shown_once = false;
    bool torn_down = false;

    display::Backend* backend = nullptr;
    display::WindowHandle handle = 0;
    // A tooltip's owner's native window (display::WindowSpec::parent); 0 for other windows.
    display::WindowHandle parent = 0;
    // The part of the window that the framebuffer holds, in the window's pixels: all of it,
    // unless the window is vast (see HeldArea in Window.cpp). The native window shows this
    // part, placed where it lies on the screen; every pixel rectangle below is in its pixels.
    Framebuffer framebuffer;
    PixelRect held;
    // The native window's place and size as the display was last told.
    int32 native_x = 0;
    int32 native_y = 0;

    // Areas to redraw at the end of the loop's turn, and areas drawn but not yet presented.
    std::vector<PixelRect> invalid;
    std::vector<PixelRect> unpresented;
    bool wake_posted = false;
    // While a redraw runs, drawing is clipped to the area being redrawn.
    bool redrawing = false;
    PixelRect redraw_area;

    // The pointer as last seen, in window coordinates; the view that got the press keeps the
    // pointer until the release.
    NPoint pointer;
    uint32 buttons = 0;
    uint64 capture = 0;
    uint64 under_pointer = 0;
    // The last press, to count double clicks by (N_DOUBLE_CLICK_INTERVAL).
    int32 clicks = 0;
    uint32 click_button = 0;
    bigtime_t click_time = 0;
    NPoint click_where;

    // The tooltip of the view the pointer rests on (interface/ToolTip.cpp): the view whose
    // text shows or is to show, when the pointer will have rested long enough, the one-shot
    // timer that waits for that (only while it waits), whether it shows and at which point of
    // the screen, and the kit's tooltip window, made the first time one shows.
    struct ToolTip {
        uint64 host = 0;
        bigtime_t rest_until = 0;
        std::unique_ptr<NTimer> rest;
        bool shown = false;
        NPoint shown_at;
        NMessenger window;
    };
    ToolTip tooltip;
    // The views (by token) whose size notice is queued and not yet come to: a view resized
    // again before then has its one notice carry the size it has when the window comes to it.
    std::unordered_set<uint64> size_noticed;
    // Whether the window's own notice of a move or of a resize is queued and not yet come to:
    // one notice a turn, carrying the frame the window has when it comes to it.
    bool move_noticed = false;
    bool resize_noticed = false;
    // Whether the views have been told that the fonts are ready (a window made after that has
    // nothing to tell), and whether this turn told any view: a turn whose views resized for
    // the fonts is drawn by the next one, which lays them out first.
    bool fonts_told = false;
    bool fonts_turn = false;

    // The framebuffer and the native window follow the window's frame; all is redrawn when
    // the held part changed. Before the first Show only the frame changes.
    void FitToFrame(NWindow* window);
    // At the first Show: the framebuffer and the native window, at the frame's size and place.
    void MakeNative(NWindow* window);
    // Where a view's (0, 0) lies in the framebuffer.
    NPoint PixelOrigin(const NView* view) const;
    NPoint Origin() const { return NPoint(-float(held.left), -float(held.top)); }
    void Invalidate(NWindow* window, PixelRect area);
    void Redraw(NWindow* window);
    void DrawTree(NView* view, NPoint origin, PixelRect clip);
    // The areas, apart or as the one that holds them, whichever sends fewer pixels.
    void Present(std::vector<PixelRect> areas);
    // The visible pixels of a view, clipped by its ancestors.
    PixelRect VisiblePixels(const NView* view) const;
    Canvas CanvasFor(NView* view);
    NView* ViewAt(NView* view, NPoint where) const;
    NView* FindByToken(NView* view, uint64 token) const;
    // Once the fonts are ready, and only once: every view gets N_FONTS_READY, now, through
    // the window's filters, and the whole window is drawn again.
    void TellViewsOfFonts(NWindow* window);

    // A press at a window point: its "clicks", counted against the press before.
    void CountClick(NMessage* press, NPoint where);

    // Tooltips (interface/ToolTip.cpp), with the window locked on its thread. The pointer is
    // over this view now (the deepest under it), or over none of the window's.
    void PointerOver(NWindow* window, NView* view);
    // The rest timer's beat: shows the tooltip once the pointer has rested long enough.
    void ToolTipRest(NWindow* window);
    // A view's text changed.
    void ToolTipChanged(NWindow* window, NView* view);
    // The view leaves the window or hides: so does the tooltip of it or of a view inside it.
    void ViewGone(NView* view);
    void HideToolTip();
    // At the window's end: the tooltip window ends first, while this window is still shown.
    void EndToolTip();

    static WindowState* Of(const NWindow* window) { return window->state; }
    static NView* Root(const NWindow* window) { return window->root; }
};

} // namespace nelk::detail
