// The bar: a window without a title tab holding, from left to right, the collapse thumb and
// one frame per loaded module, docked at the bottom-right corner of the main screen, either
// expanded (the whole bar on screen) or collapsed (only the thumb's sliver at the screen's
// right edge).
//
// The application's thread builds the window and hands it every frame through AddModule
// before the first Show; from then on everything runs on the window's own thread with the
// window locked: the thumb's toggle, the screen notice, the resize watchers' Rearrange.
// Rearrange takes the window lock itself, relying on it being re-entrant for its holder.
// The window's place is never stored: Reposition recomputes it from the screen's frame and
// the window's size every time.
#pragma once

#include <nelk/nelk.h>

class ModuleView;

// Width (right minus left) of the thumb, where the layout starts and what stays on screen
// when collapsed.
inline constexpr int32 thumb_width = 14;
// Margin between a frame and its module view on every side.
inline constexpr int32 frame_border = 4;

// The first layout pass's running state: the right edge of the element placed last and the
// height of the tallest module view so far, both whole numbers.
struct LayoutCursor {
    int32 right_edge;
    int32 height;
};

// A module view's width or height as the layout counts it: a negative or NaN extent counts
// as 0, so that no module can hide the bar, and one past half the kit's coordinate limit
// (2^23 pixels) as that much, so that the bar's own size stays within the limit.
float LayoutExtent(float extent);

// The two layout passes, in the form NList::DoForEach walks with. PlaceFrame moves a frame
// after the previous one and advances the cursor; SizeFrame gives a frame its module view's
// width plus the borders and the bar's height (argument: pointer to an int32). Both return
// false, so every frame is visited.
bool PlaceFrame(void* frame, void* cursor);
bool SizeFrame(void* frame, void* height);

class LintraWindow : public NWindow {
public:
    LintraWindow();
    ~LintraWindow() override;

    bool QuitRequested() override;
    void ScreenChanged(NRect frame, color_space space) override;

    // Appends the frame at the bar's right end and lays the bar out again. Start-up only,
    // before the window is shown.
    void AddModule(ModuleView* frame);
    // Lines every frame up after the thumb, gives them one common height, sizes the window
    // to fit and docks it again.
    void Rearrange();
    // Moves the window to its docked place for its current state and size.
    void Reposition();
    void ToggleCollapsed();

private:
    bool collapsed;
    // In order from left to right. The view tree owns the frames, not this list.
    NList module_frames;
};
