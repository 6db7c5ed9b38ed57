#include "bar/LintraWindow.h"

#include <algorithm>

#include "hosting/ModuleView.h"
#include "look/LintraThumb.h"

float LayoutExtent(float extent)
{
    constexpr float largest = float(nelk::coordinate_limit / 2);
    return extent > 0 ? std::min(extent, largest) : 0;
}

bool PlaceFrame(void* item, void* argument)
{
    auto* frame = static_cast<ModuleView*>(item);
    auto* cursor = static_cast<LayoutCursor*>(argument);
    NRect bounds = frame->hosted_view->Bounds();

    cursor->right_edge = cursor->right_edge + 1;
    frame->MoveTo(float(cursor->right_edge), 0.0f);
    // NOTE: the frame's right edge, in floating point and then truncated: this is one of the
    // two places where the layout drops a fraction. The kit's conversion keeps a vast module
    // from overflowing the cursor.
    cursor->right_edge
        = nelk::Truncate((LayoutExtent(bounds.right - bounds.left) + float(2 * frame_border))
            + float(cursor->right_edge));

    float height = LayoutExtent(bounds.bottom - bounds.top);
    if (float(cursor->height) < height)
        cursor->height = nelk::Truncate(height);
    return false;
}

bool SizeFrame(void* item, void* argument)
{
    auto* frame = static_cast<ModuleView*>(item);
    int32 height = *static_cast<int32*>(argument);
    NRect bounds = frame->hosted_view->Bounds();
    frame->ResizeTo(
        LayoutExtent(bounds.right - bounds.left) + float(2 * frame_border), float(height));
    return false;
}

LintraWindow::LintraWindow()
    : NWindow(NRect(0, 0, float(thumb_width), 20.0f), nullptr, N_BORDERED_WINDOW,
        N_WILL_ACCEPT_FIRST_CLICK, N_CURRENT_WORKSPACE)
    , module_frames(20)
{
    NScreen screen(N_MAIN_SCREEN_ID);
    collapsed = false;
    // NOTE: the corner of the screen's part that no other panel reserves, not of the whole
    // screen: on a desktop a panel's clock or tray sits in the screen's corner.
    NRect screen_frame = screen.UsableFrame();
    MoveTo(screen_frame.right - float(thumb_width), screen_frame.bottom - 20.0f);
    AddChild(new LintraThumb());
}

LintraWindow::~LintraWindow() = default;

bool LintraWindow::QuitRequested()
{
    nelk_app->PostMessage(N_QUIT_REQUESTED);
    return true;
}

void LintraWindow::ScreenChanged(NRect, color_space)
{
    Reposition();
}

void LintraWindow::AddModule(ModuleView* frame)
{
    module_frames.AddItem(frame);
    AddChild(frame);
    Rearrange();
}

void LintraWindow::Rearrange()
{
    Lock();
    LayoutCursor cursor = { thumb_width, 0 };
    module_frames.DoForEach(PlaceFrame, &cursor);
    cursor.height = cursor.height + 2 * frame_border;
    module_frames.DoForEach(SizeFrame, &cursor.height);
    ResizeTo(float(cursor.right_edge), float(cursor.height));
    Reposition();
    Unlock();
}

void LintraWindow::Reposition()
{
    NScreen screen(N_MAIN_SCREEN_ID);
    NRect screen_frame = screen.UsableFrame();
    NRect bounds = Bounds();
    if (collapsed) {
        MoveTo(screen_frame.right - float(thumb_width),
            screen_frame.bottom - (bounds.bottom - bounds.top));
    } else {
        bounds = Bounds();
        // A bar wider than the screen keeps its thumb on it: its left edge stays at the
        // screen's left, and the modules on the right run past the right edge.
        MoveTo(std::max(screen_frame.right - (bounds.right - bounds.left), screen_frame.left),
            screen_frame.bottom - (bounds.bottom - bounds.top));
    }
}

void LintraWindow::ToggleCollapsed()
{
    collapsed = !collapsed;
    Reposition();
}
