// The frame around one module's view. It owns the module's view, the add-on image the view's
// code came from and the resize watcher, and it destroys them in that order: the view is
// deleted while its code is still loaded, and only then is the image unloaded. It paints a
// two-pixel raised grey bevel over its whole bounds, keeps the module's view centred
// whenever its own size changes, and keeps its watcher among its window's common filters
// while it is in a window. The attach and detach hooks run on the thread that adds or
// removes the frame and take the window lock for the change of filters; drawing and
// FrameResized run on the window's thread.
#pragma once

#include <nelk/nelk.h>

class ModuleFilter;

class ModuleView : public NView {
public:
    // view: the module's own view, never null, at the size the module wants.
    ModuleView(NView* view, image_id image);
    ~ModuleView() override;

    void AttachedToWindow() override;
    void DetachedFromWindow() override;
    void Draw(NRect update) override;
    void FrameResized(float width, float height) override;

    // The layout and the watcher read this directly.
    NView* hosted_view;

private:
    image_id image;
    ModuleFilter* filter;
};
