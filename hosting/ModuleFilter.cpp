#include "hosting/ModuleFilter.h"

#include "bar/LintraWindow.h"
#include "hosting/ModuleView.h"

ModuleFilter::ModuleFilter(ModuleView* frame)
    : NMessageFilter(N_VIEW_RESIZED, nullptr)
    , frame_view(frame)
{
}

ModuleFilter::~ModuleFilter() = default;

filter_result ModuleFilter::Filter(NMessage*, NHandler** target)
{
    // Resize notices of the frames themselves, and of views nested inside a module's view,
    // pass without a match.
    if (*target == frame_view->hosted_view) {
        if (auto* window = dynamic_cast<LintraWindow*>(frame_view->Window()))
            window->Rearrange();
    }
    return N_DISPATCH_MESSAGE;
}
