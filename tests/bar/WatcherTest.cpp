/*
 * Checks how the bar reacts when a module changes its size: a resize notice for a module view lays
 * the frames out again and still reaches that view, while notices for other views pass without
 * effect. The probe views count the notices they get, and frame positions show whether a layout
 * took place. To tell one layout from several, the tests change a module that raises no notices,
 * so that its new width appears only if the bar is arranged afterwards. Messages are posted under
 * the window's lock, and results are read after the kit has become idle.
 */
#include "look/LintraThumb.h"
#include "tests/support/BarTesting.h"

#include <atomic>

using namespace bar_testing;

namespace {

class Watcher : public BarTest { };

// A module view that counts the resize notices it gets and grows by 10 x 10 on 'grow'. With
// notices off, the kit raises none for it.
class ProbeView : public NView {
public:
    ProbeView(float width, float height, bool notices)
        : NView(NRect(0, 0, width, height), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP,
            N_WILL_DRAW | (notices ? uint32(N_FRAME_EVENTS) : 0u))
    {
        // Child() relies on this being the first child. It follows the left and top edges only, so
        // it keeps its size when the module grows and its counter moves only for a notice posted
        // to it.
        AddChild(new CountingChild());
    }

    void FrameResized(float, float) override { resized++; }
    void MessageReceived(NMessage* message) override
    {
        if (message->what == 'grow')
            ResizeBy(10, 10);
    }

    class CountingChild : public NView {
    public:
        CountingChild()
            : NView(NRect(1, 1, 5, 5), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP,
                N_WILL_DRAW | N_FRAME_EVENTS)
        {
        }
        void FrameResized(float, float) override { resized++; }
        std::atomic<int> resized { 0 };
    };

    CountingChild* Child() const { return static_cast<CountingChild*>(ChildAt(0)); }

    // Atomic, since the window's thread counts while the test's thread reads.
    std::atomic<int> resized { 0 };
};

struct Bar {
    LintraWindow* window;
    std::vector<ModuleView*> frames;
    std::vector<ProbeView*> views;
};

// A shown bar with three modules, 31 x 15, 20 x 25 and 10 x 5; the second gets no notices.
// A filter given here goes among the window's common filters between the first frame's
// watcher and the second's.
Bar ShownBar(NMessageFilter* after_first = nullptr)
{
    Bar bar { new LintraWindow(), {}, {} };
    // Each frame is its module plus 8, one pixel after the frame before it, starting at x = 15: 15
    // to 54, 55 to 83 and 84 to 102. The tallest module, 25, sets the common height of 33.
    const struct {
        float width, height;
        bool notices;
    } modules[] = { { 31, 15, true }, { 20, 25, false }, { 10, 5, true } };
    for (const auto& module : modules) {
        bar.views.push_back(new ProbeView(module.width, module.height, module.notices));
        bar.frames.push_back(FrameAround(bar.views.back()));
        bar.window->AddModule(bar.frames.back());
        // A filter's place follows from when it is added, so this has to happen before the second
        // AddModule.
        if (after_first && bar.frames.size() == 1)
            bar.window->AddCommonFilter(after_first);
    }
    ShowAndSettle(bar.window);
    return bar;
}

// A notice made by hand with the view's present size, so a test can send one for a view that has
// not changed. Callers hold the window's lock while the bounds are read.
NMessage ResizeNotice(NView* view)
{
    NMessage notice(N_VIEW_RESIZED);
    NRect bounds = view->Bounds();
    notice.AddFloat("width", bounds.Width());
    notice.AddFloat("height", bounds.Height());
    return notice;
}

// Widens the second module, which raises no notices, as soon as the first module's notice
// has passed the first watcher: a re-arrangement by any later watcher would show it.
ProbeView* first_module = nullptr;
// The filter function is handed no data of the test's own, so it finds both views through these
// globals. The test sets them after the bar has settled and before it posts 'grow'.
ProbeView* silent_module = nullptr;

filter_result WidenSilentModule(NMessage*, NHandler** target, NMessageFilter*)
{
    if (*target == first_module)
        silent_module->ResizeBy(10, 0);
    // The notice has to go on, or neither the later watchers nor the module view would see it.
    return N_DISPATCH_MESSAGE;
}

TEST_F(Watcher, AModuleThatGrowsRearrangesTheBarOnceAndStillGetsItsNotice)
{
    NMessageFilter widen(N_VIEW_RESIZED, WidenSilentModule);
    Bar bar = ShownBar(&widen);
    first_module = bar.views[0];
    silent_module = bar.views[1];
    bar.window->Lock();
    ASSERT_EQ(bar.window->Frame(), NRect(537, 446, 639, 479)) << "102 x 33 at the corner";
    ASSERT_EQ(bar.views[0]->Frame().LeftTop(), NPoint(4, 9));
    bar.window->PostMessage('grow', bar.views[0]);
    bar.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());

    bar.window->Lock();
    EXPECT_EQ(bar.views[0]->Bounds(), NRect(0, 0, 41, 25));
    EXPECT_EQ(bar.views[0]->resized.load(), 1) << "the module view gets its own notice";
    EXPECT_EQ(bar.views[1]->Bounds(), NRect(0, 0, 30, 25)) << "widened after the first watcher";
    EXPECT_EQ(bar.frames[0]->Frame(), NRect(15, 0, 64, 33));
    // The frame still has the width for the old module, 20 + 8 = 28. Another layout would have
    // seen the 30 and ended it at 103.
    EXPECT_EQ(bar.frames[1]->Frame(), NRect(65, 0, 93, 33))
        << "no watcher after the first re-arranged the bar again";
    EXPECT_EQ(bar.frames[2]->Frame(), NRect(94, 0, 112, 33));
    EXPECT_EQ(bar.window->Frame(), NRect(527, 446, 639, 479)) << "the bar keeps its corner";
    EXPECT_EQ(bar.views[0]->Frame().LeftTop(), NPoint(4, 4))
        << "the frame whose size changed centres its module again";
    EXPECT_EQ(bar.views[1]->resized.load() + bar.views[2]->resized.load(), 0)
        << "the other module views hear nothing";
    Close(bar.window);
}

TEST_F(Watcher, NoticesForNestedViewsAndFramesPassWithoutRearranging)
{
    Bar bar = ShownBar();
    bar.window->Lock();
    // Without notices this change goes unseen until the bar re-arranges for another reason.
    bar.views[1]->ResizeTo(40, 25);
    // Taken after the silent change, so the layout is now out of date by 20. Any re-arrangement
    // would show: the second frame would run from 55 to 103, the third would start at 104 instead
    // of 84, and the bar's left edge would go from 537 to 517.
    NRect before = bar.window->Frame();
    NMessage nested = ResizeNotice(bar.views[0]->Child());
    bar.window->PostMessage(&nested, bar.views[0]->Child());
    NMessage frame = ResizeNotice(bar.frames[2]);
    bar.window->PostMessage(&frame, bar.frames[2]);
    bar.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());

    bar.window->Lock();
    EXPECT_EQ(bar.views[0]->Child()->resized.load(), 1) << "the nested view gets its notice";
    EXPECT_EQ(bar.window->Frame(), before) << "neither notice re-arranged the bar";
    EXPECT_EQ(bar.frames[2]->Frame().left, 84) << "the frames stay where they were";

    // A notice for a module view does re-arrange, and picks the silent change up.
    NMessage hosted = ResizeNotice(bar.views[2]);
    // The third view has its old size, so the notice alone brings about the layout.
    bar.window->PostMessage(&hosted, bar.views[2]);
    bar.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    bar.window->Lock();
    EXPECT_EQ(bar.frames[2]->Frame().left, 104);
    EXPECT_EQ(bar.window->Frame(), NRect(517, 446, 639, 479));
    Close(bar.window);
}

TEST_F(Watcher, AModuleGrowingWhileCollapsedKeepsTheBarCollapsed)
{
    Bar bar = ShownBar();
    bar.window->Lock();
    // The thumb is the bar's first child; the message toggles the bar without a click.
    bar.window->PostMessage(toggle_message, bar.window->ChildAt(0));
    bar.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    bar.window->Lock();
    ASSERT_EQ(bar.window->Frame().LeftTop(), NPoint(625, 446)) << "collapsed";
    bar.window->PostMessage('grow', bar.views[2]);
    bar.window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    bar.window->Lock();
    // The window keeps its full width of 102 + 10 while collapsed and reaches past the screen's
    // right edge. The third module is now 15 high, still below the 25 that sets the height.
    EXPECT_EQ(bar.window->Bounds(), NRect(0, 0, 112, 33)) << "laid out again";
    EXPECT_EQ(bar.window->Frame().LeftTop(), NPoint(625, 446))
        << "still collapsed: the left edge stays at screen right - 14";
    Close(bar.window);
}

TEST_F(Watcher, AFrameInAnotherWindowLetsEverythingThrough)
{
    auto* window = new NWindow(NRect(0, 0, 99, 99), nullptr, N_BORDERED_WINDOW, 0);
    auto* view = new ProbeView(31, 15, true);
    ModuleView* frame = FrameAround(view);
    window->AddChild(frame);
    ShowAndSettle(window);
    window->Lock();
    window->PostMessage('grow', view);
    window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    window->Lock();
    EXPECT_EQ(view->resized.load(), 1) << "the module view gets its notice";
    // The frame keeps 31 + 8 by 15 + 8, though its module is now 41 x 25.
    EXPECT_EQ(frame->Frame(), NRect(0, 0, 39, 23)) << "nothing laid the frame out";
    EXPECT_EQ(window->Bounds(), NRect(0, 0, 99, 99));
    Close(window);
}

} // namespace
