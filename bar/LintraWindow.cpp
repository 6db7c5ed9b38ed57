#include "bar/LintraWindow.h"

#include "hosting/ModuleView.h"
#include "look/LintraThumb.h"

bool PlaceFrame(void* item, void* argument)
{
    auto* frame = static_cast<ModuleView*>(item);
    auto* cursor = static_cast<LayoutCursor*>(argument);
    NRect bounds = frame->hosted_view->Bounds();

    cursor->right_edge = cursor->right_edge + 1;
    frame->MoveTo(float(cursor->right_edge), 0.0f);
    // NOTE: the frame's right edge, in floating point and then truncated: this is one of the
    // two places where the layout drops a fraction.
    cursor->right_edge = int32(
        ((bounds.right - bounds.left) + float(2 * frame_border)) + float(cursor->right_edge));

    float height = bounds.bottom - bounds.top;
    if (float(cursor->height) < height)
        cursor->height = int32(height);
    return false;
}

bool SizeFrame(void* item, void* argument)
{
    auto* frame = static_cast<ModuleView*>(item);
    int32 height = *static_cast<int32*>(argument);
    NRect bounds = frame->hosted_view->Bounds();
    frame->ResizeTo((bounds.right - bounds.left) + float(2 * frame_border), float(height));
    return false;
}

LintraWindow::LintraWindow()
    : NWindow(NRect(0, 0, float(thumb_width), 20.0f), nullptr, N_BORDERED_WINDOW,
        N_WILL_ACCEPT_FIRST_CLICK, N_CURRENT_WORKSPACE)
    , module_frames(20)
{
    NScreen screen(N_MAIN_SCREEN_ID);
    collapsed = false;
    NRect screen_frame = screen.Frame();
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
    NRect screen_frame = screen.Frame();
    NRect bounds = Bounds();
    if (collapsed) {
        MoveTo(screen_frame.right - float(thumb_width),
            screen_frame.bottom - (bounds.bottom - bounds.top));
    } else {
        bounds = Bounds();
        MoveTo(screen_frame.right - (bounds.right - bounds.left),
            screen_frame.bottom - (bounds.bottom - bounds.top));
    }
}

void LintraWindow::ToggleCollapsed()
{
    collapsed = !collapsed;
    Reposition();
}
