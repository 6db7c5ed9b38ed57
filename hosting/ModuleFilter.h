// The watcher that notices a module changing the size of its own view. Each frame makes one
// and keeps it among its window's common filters while it is in the window. It sees only
// '_VRS' messages, on the window's thread with the window locked, and when one is addressed
// to its frame's module view it has the bar lay itself out again. It never changes the
// target and never holds a message back.
#pragma once

#include <nelk/nelk.h>

class ModuleView;

class ModuleFilter : public NMessageFilter {
public:
    explicit ModuleFilter(ModuleView* frame);
    ~ModuleFilter() override;

    filter_result Filter(NMessage* message, NHandler** target) override;

private:
    // The frame owns this watcher.
    ModuleView* frame_view;
};
