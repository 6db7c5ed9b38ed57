#include "hosting/ModuleView.h"

#include "bar/LintraWindow.h"
#include "hosting/ModuleFilter.h"
#include "look/ShadePalette.h"

#include <cstdio>

ModuleView::ModuleView(NView* view, image_id image)
    : NView(NRect(0, 0, -1, -1), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP,
        N_FULL_UPDATE_ON_RESIZE | N_WILL_DRAW | N_FRAME_EVENTS)
    , hosted_view(view)
    , image(image)
    , filter(new ModuleFilter(this))
{
    SetViewColor(frame_shades->base);
    // Replaces whatever view colour the module chose, through the module's own override:
    // module code, so an exception from it ends here and the frame is made all the same.
    nelk::CallHook([&] { hosted_view->SetViewColor(frame_shades->base); },
        "SetViewColor of the view \"%s\"", hosted_view->Name());
    NRect bounds = hosted_view->Bounds();
    ResizeTo((bounds.right - bounds.left) + float(2 * frame_border),
        (bounds.bottom - bounds.top) + float(2 * frame_border));
    hosted_view->MoveTo(float(frame_border), float(frame_border));
    AddChild(hosted_view);
}

ModuleView::~ModuleView()
{
    // NOTE: the view's code lives in the image, so the view goes first.
    RemoveChild(hosted_view);
    // The name is copied for a report: it goes with the view.
    char name[128];
    std::snprintf(name, sizeof name, "%s", hosted_view->Name());
    nelk::CallHook([&] { delete hosted_view; }, "the destructor of the view \"%s\"", name);
    unload_add_on(image);
    delete filter;
}

void ModuleView::AttachedToWindow()
{
    NWindow* window = Window();
    window->Lock();
    window->AddCommonFilter(filter);
    window->Unlock();
}

void ModuleView::DetachedFromWindow()
{
    NWindow* window = Window();
    window->Lock();
    window->RemoveCommonFilter(filter);
    window->Unlock();
}

void ModuleView::Draw(NRect)
{
    // The bottom and right lines of each ring go first, so only the bottom-right corner
    // takes the shadow.
    NRect rect = Bounds();
    SetHighColor(frame_shades->darker);
    StrokeLine(rect.LeftBottom(), rect.RightBottom(), N_SOLID_HIGH);
    StrokeLine(rect.RightTop(), rect.RightBottom(), N_SOLID_HIGH);
    SetHighColor(frame_shades->light);
    StrokeLine(rect.LeftTop(), rect.RightTop(), N_SOLID_HIGH);
    StrokeLine(rect.LeftTop(), rect.LeftBottom(), N_SOLID_HIGH);

    rect.InsetBy(1, 1);
    SetHighColor(frame_shades->dark);
    StrokeLine(rect.LeftBottom(), rect.RightBottom(), N_SOLID_HIGH);
    StrokeLine(rect.RightTop(), rect.RightBottom(), N_SOLID_HIGH);
    SetHighColor(frame_shades->lighter);
    StrokeLine(rect.LeftTop(), rect.RightTop(), N_SOLID_HIGH);
    StrokeLine(rect.LeftTop(), rect.LeftBottom(), N_SOLID_HIGH);
}

void ModuleView::FrameResized(float width, float height)
{
    NRect bounds = hosted_view->Bounds();
    // Truncated toward zero, then halved toward zero: a spare of -3 gives -1, and an odd
    // spare pixel goes below the module.
    int32 spare_width = nelk::Truncate(width - (bounds.right - bounds.left));
    int32 spare_height = nelk::Truncate(height - (bounds.bottom - bounds.top));
    hosted_view->MoveTo(float(spare_width / 2), float(spare_height / 2));
}
