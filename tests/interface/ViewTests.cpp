/*
 * Checks how child views follow a parent's change of size, how a view hears of its own, and when
 * the attach, detach and delete hooks run. The notice tests change views with the window locked,
 * let the window go idle, and then compare a log. That log is written by the views and by a
 * message filter, under one mutex, because the window's thread writes it while the test's thread
 * reads it. The hook test keeps its window unshown and expects everything to happen on the calling
 * thread.
 */
#include "tests/support/KitWindows.h"

#include "app/LooperState.h"

#include <functional>
#include <mutex>
#include <vector>

using namespace window_testing;

namespace {

struct ResizeCase {
    const char* what;
    uint32 mode;
    NRect grown; // the child's frame after the parent grew by 10 x 4
};

TEST(ViewResizingModes, ChildrenFollowTheEdgesTheirModeNames)
{
    // The child starts at (5, 2, 10, 6). An edge that follows right or bottom moves by the full 10
    // or 4, one that follows left or top stays, and a centred child moves by half: 5 + 5 = 10
    // across and 2 + 2 = 4 down.
    const ResizeCase cases[] = {
        { "left and top", N_FOLLOW_LEFT | N_FOLLOW_TOP, NRect(5, 2, 10, 6) },
        { "left, top and bottom", N_FOLLOW_LEFT | N_FOLLOW_TOP_BOTTOM, NRect(5, 2, 10, 10) },
        { "all four sides", N_FOLLOW_ALL_SIDES, NRect(5, 2, 20, 10) },
        { "right and bottom", N_FOLLOW_RIGHT | N_FOLLOW_BOTTOM, NRect(15, 6, 20, 10) },
        { "centred", N_FOLLOW_H_CENTER | N_FOLLOW_V_CENTER, NRect(10, 4, 15, 8) },
    };
    // Pins the numeric values of the modes, so a changed constant fails here even when the views
    // would still follow correctly.
    EXPECT_EQ(uint32(N_FOLLOW_LEFT | N_FOLLOW_TOP), 0x1212u);
    EXPECT_EQ(uint32(N_FOLLOW_LEFT | N_FOLLOW_TOP_BOTTOM), 0x1232u);
    EXPECT_EQ(uint32(N_FOLLOW_ALL_SIDES), 0x1234u);
    for (const ResizeCase& c : cases) {
        // The parent is in no window, so no lock is needed. It owns the child and deletes it at
        // the end of each round.
        NView parent(NRect(0, 0, 20, 10), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, 0);
        NView* child = new NView(NRect(5, 2, 10, 6), nullptr, c.mode, 0);
        parent.AddChild(child);
        parent.ResizeBy(10, 4);
        EXPECT_EQ(child->Frame(), c.grown) << c.what << ", growing";
        // Shrinking by the same amount must give the first frame back exactly, with nothing lost
        // to rounding.
        parent.ResizeBy(-10, -4);
        EXPECT_EQ(child->Frame(), NRect(5, 2, 10, 6)) << c.what << ", shrinking back";
        EXPECT_EQ(child->Parent(), &parent);
    }
}

class Notified : public NView {
public:
    // The log and the mutex are borrowed and must outlive the view.
    Notified(const char* name, uint32 flags, std::vector<std::string>* log, std::mutex* mutex)
        : NView(NRect(0, 0, 9, 9), name, N_FOLLOW_LEFT | N_FOLLOW_TOP, flags)
        , log(log)
        , mutex(mutex)
    {
    }
    void FrameResized(float width, float height) override
    {
        std::lock_guard lock(*mutex);
        // Records whether the window was locked during the hook, so the expected strings check
        // that as well as the size.
        log->push_back(std::string("resized ") + Name() + " " + std::to_string(int(width)) + "x"
            + std::to_string(int(height)) + (Window()->IsLocked() ? " locked" : " unlocked"));
    }

private:
    std::vector<std::string>* log;
    std::mutex* mutex;
};

class NoticeFilter : public NMessageFilter {
public:
    NoticeFilter(std::vector<std::string>* log, std::mutex* mutex)
        : NMessageFilter(N_VIEW_RESIZED)
        , log(log)
        , mutex(mutex)
    {
    }
    filter_result Filter(NMessage* message, NHandler** target) override
    {
        // Stays 0 if the message carries no width, which would show in the log as a wrong number.
        float width = 0;
        message->FindFloat("width", &width);
        std::lock_guard lock(*mutex);
        // The target is the view the notice is meant for, so its name tells which view was
        // resized.
        log->push_back(
            std::string("filter ") + (*target)->Name() + " " + std::to_string(int(width)));
        return N_DISPATCH_MESSAGE;
    }

private:
    std::vector<std::string>* log;
    std::mutex* mutex;
};

// The notices views hear of, and a filter that logs what passes it, in one log.
struct Notices {
    std::vector<std::string> log;
    std::mutex mutex;
    // Takes the addresses of the two members above. Tests declare their Notices before the
    // ShownWindow, so that the window, its views and its use of the filter end before the log
    // does.
    NoticeFilter filter { &log, &mutex };

    Notified* NewView(const char* name, uint32 flags)
    {
        return new Notified(name, flags, &log, &mutex);
    }
    // A view that hears of its size in the window, which is then shown; with filtered, the
    // filter goes on the window too.
    Notified* ShownView(ShownWindow& shown, bool filtered)
    {
        // N_FRAME_EVENTS is what makes the view hear of its size; the "quiet" view in the first
        // test goes without it.
        Notified* view = NewView("notified", N_WILL_DRAW | N_FRAME_EVENTS);
        shown.window->AddChild(view);
        if (filtered)
            shown.window->AddCommonFilter(&filter);
        shown.Show();
        return view;
    }
    // The log so far, with the filter taken off the window first.
    std::vector<std::string> Taken(NWindow* window)
    {
        window->Lock();
        window->RemoveCommonFilter(&filter);
        // Released before the mutex is taken. The hooks take the mutex while the window is locked,
        // so waiting for the window with the mutex held could deadlock.
        window->Unlock();
        std::lock_guard lock(mutex);
        return log;
    }
};

// Runs steps with the window locked, as a module's worker would, then waits until the window
// has handled what they posted.
void WithLock(NWindow* window, const std::function<void()>& steps)
{
    // While the lock is held the window can't handle messages, so all the steps are done before
    // the first notice arrives.
    window->Lock();
    steps();
    window->Unlock();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
}

TEST_F(Offscreen, ASizeChangeNoticeGoesThroughTheFiltersToFrameResized)
{
    Notices notices;
    ShownWindow shown(NRect(0, 0, 40, 40));
    auto* notified = notices.NewView("notified", N_WILL_DRAW | N_FRAME_EVENTS);
    auto* quiet = notices.NewView("quiet", N_WILL_DRAW);
    shown.window->AddChild(notified);
    shown.window->AddChild(quiet);
    shown.window->AddCommonFilter(&notices.filter);
    shown.Show();

    WithLock(shown.window, [&] {
        // The view is 9 x 9 from the start, so only the resize to 20 x 10 changes its size; the
        // move and the resize to 9 x 9 must leave no line in the log.
        notified->MoveTo(3, 3);
        notified->ResizeTo(9, 9);
        notified->ResizeTo(20, 10);
        quiet->ResizeTo(20, 10);
    });
    EXPECT_EQ(notices.Taken(shown.window),
        (std::vector<std::string> { "filter notified 20", "resized notified 20x10 locked" }))
        << "one notice for the one real change of size, filtered first, none for a move, a "
           "same-size resize or a view without frame notices";
}

TEST_F(Offscreen, ResizesBeforeTheWindowComesToTheNoticeGiveOneNoticeOfTheLatestSize)
{
    Notices notices;
    ShownWindow shown(NRect(0, 0, 400, 40));
    Notified* notified = notices.ShownView(shown, true);

    // A worker that resizes its view over and over must not fill the window's queue with
    // notices of sizes long gone.
    WithLock(shown.window, [&] {
        // All 200 resizes happen under one hold of the lock, so the one notice reports the last
        // size, 200 x 5.
        for (int32 i = 1; i <= 200; i++)
            notified->ResizeTo(float(i), 5);
    });
    // A second round after the first notice was handled: a view still marked as having a notice on
    // its way would never send this one.
    WithLock(shown.window, [&] { notified->ResizeTo(7, 7); });
    EXPECT_EQ(notices.Taken(shown.window),
        (std::vector<std::string> { "filter notified 200", "resized notified 200x5 locked",
            "filter notified 7", "resized notified 7x7 locked" }))
        << "a burst of resizes gives one notice of the size at its end, and a later resize its "
           "own notice again";
}

TEST_F(Offscreen, AViewTakenOutWithANoticePendingHearsOfItsResizesOnceBack)
{
    Notices notices;
    ShownWindow shown(NRect(0, 0, 40, 40));
    Notified* notified = notices.ShownView(shown, false);

    // The notice of the first resize finds the view gone from the window and is dropped.
    WithLock(shown.window, [&] {
        // The notice is on its way when the view leaves. Dropping it must also let the view send a
        // new one, or the resize to 15 x 15 below would go unheard.
        notified->ResizeTo(12, 12);
        shown.window->RemoveChild(notified);
    });
    WithLock(shown.window, [&] {
        shown.window->AddChild(notified);
        notified->ResizeTo(15, 15);
    });
    EXPECT_EQ(notices.Taken(shown.window),
        (std::vector<std::string> { "resized notified 15x15 locked" }));
}

TEST_F(Offscreen, SizeNoticesAndRedrawsComeThroughAFullQueue)
{
    Notices notices;
    ShownWindow shown(NRect(0, 0, 40, 40));
    Notified* notified = notices.ShownView(shown, false);

    // A worker has filled the window's queue; the kit's own messages still get through.
    WithLock(shown.window, [&] {
        // Posts until the queue refuses. The lock is held, so the window can't empty it meanwhile,
        // and the resize and redraw below meet a full queue.
        while (shown.window->PostMessage('FILL') == N_OK) { }
        notified->ResizeTo(15, 15);
        notified->SetViewColor(rgb_color { 0, 0, 255, 255 });
        notified->Invalidate();
    });
    EXPECT_EQ(notices.Taken(shown.window),
        (std::vector<std::string> { "resized notified 15x15 locked" }));
    EXPECT_EQ(nelk::testing::ReadWindow(shown.window).At(0, 0),
        nelk::testing::PixelOf(rgb_color { 0, 0, 255, 255 }))
        << "the view was redrawn in its new colour";
    // And the window still wakes for a redraw asked from another thread.
    WithLock(shown.window, [&] {
        notified->SetViewColor(rgb_color { 0, 255, 0, 255 });
        notified->Invalidate();
    });
    EXPECT_EQ(nelk::testing::ReadWindow(shown.window).At(0, 0),
        nelk::testing::PixelOf(rgb_color { 0, 255, 0, 255 }));
}

class Hooked : public NView {
public:
    Hooked(const char* name, std::vector<std::string>* log)
        : NView(NRect(0, 0, 5, 5), name, N_FOLLOW_LEFT | N_FOLLOW_TOP, 0)
        , log(log)
    {
    }
    // This body runs before the base class deletes the children, so a parent is logged before its
    // child. The log must outlive the view.
    ~Hooked() override { log->push_back(std::string("deleted ") + Name() + On()); }
    void AttachedToWindow() override
    {
        log->push_back(std::string("attached ") + Name() + (Window() ? On() : " without window"));
    }
    void DetachedFromWindow() override { log->push_back(std::string("detached ") + Name() + On()); }
    std::string On() const
    {
        // Compares with the thread that constructed the view, which the field below remembers.
        return nelk::detail::CurrentThreadId() == thread ? " here" : " elsewhere";
    }

    std::vector<std::string>* log;
    thread_id thread = nelk::detail::CurrentThreadId();
};

TEST_F(Offscreen, AttachHooksRunInsideAddChildForTheViewThenItsChildren)
{
    std::vector<std::string> log;
    auto* window = new NWindow(NRect(0, 0, 20, 20), "hooks", N_BORDERED_WINDOW, 0);
    auto* parent = new Hooked("parent", &log);
    parent->AddChild(new Hooked("child", &log));
    EXPECT_TRUE(log.empty()) << "no hook while the views are in no window";
    // The window was never shown, so the hooks run within this call and the log can be read
    // straight after it, without waiting.
    window->AddChild(parent);
    EXPECT_EQ(log, (std::vector<std::string> { "attached parent here", "attached child here" }));
    log.clear();
    EXPECT_TRUE(window->RemoveChild(parent));
    // A second removal finds nothing to remove and reports false.
    EXPECT_FALSE(window->RemoveChild(parent));
    EXPECT_EQ(parent->Window(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "detached parent here", "detached child here" }));
    log.clear();
    delete parent;
    EXPECT_EQ(log, (std::vector<std::string> { "deleted parent here", "deleted child here" }))
        << "a view deletes its children";
    // RemoveChild gave the views back to the test, which has deleted them; only the window itself
    // is left to close.
    window->Lock();
    window->Quit();
}

} // namespace
