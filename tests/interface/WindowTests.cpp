/*
 * Tests what a window is told and what it survives: a new screen size, a place partly off the
 * screen, its own moves and resizes, hooks that throw, and its closing. Most of the tests change
 * something from the test's thread, wait until the display is idle, and then look at what the
 * hooks recorded or at the pixels. The last one runs a whole application, because it checks what
 * has happened by the time Run returns.
 */
#include "FrameWatcher.h"
#include "Support.h"

#include "app/LooperState.h"
#include "app/Roster.h"

#include <mutex>

namespace {

class ScreenWatcher : public NWindow {
public:
    ScreenWatcher()
        : NWindow(NRect(10, 10, 20, 20), "screen", N_BORDERED_WINDOW, 0)
    {
    }
    void ScreenChanged(NRect frame, color_space space) override
    {
        // The hook runs on the window's thread, not on the one that reads the lists.
        std::lock_guard lock(mutex);
        frames.push_back(frame);
        spaces.push_back(space);
    }
    std::mutex mutex;
    std::vector<NRect> frames;
    std::vector<color_space> spaces;
};

TEST_F(Offscreen, ScreenChangedTellsEveryWindowTheNewFrame)
{
    auto* window = new ScreenWatcher;
    window->Show();
    nelk::testing::SetScreenSize(800, 600);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    window->Lock();
    // Exactly one entry: the change is told once, with the frame's inclusive edges, so 800 x 600
    // ends at (799, 599).
    EXPECT_EQ(window->frames, std::vector<NRect> { NRect(0, 0, 799, 599) });
    EXPECT_EQ(window->spaces, std::vector<color_space> { N_RGB32 });
    window->Quit();
}

TEST_F(Offscreen, AWindowKeepsAPlacePartlyOffTheScreen)
{
    // The window covers 20 x 20 pixels, but the screen ends at (639, 479), so only its first 10
    // columns and rows can be seen.
    ShownWindow shown(NRect(630, 470, 649, 489));
    auto* view = new DrawnView(NRect(0, 0, 19, 19));
    view->SetViewColor(red);
    shown.window->AddChild(view);
    shown.Show();
    EXPECT_EQ(shown.window->Frame(), NRect(630, 470, 649, 489));
    EXPECT_EQ(shown.window->Bounds(), NRect(0, 0, 19, 19));
    auto screen = nelk::testing::ReadScreen();
    ASSERT_EQ(screen.width, 640);
    EXPECT_EQ(screen.At(630, 470), nelk::testing::PixelOf(red))
        << "the window's visible part lands at its place";
    // One column left of the window the screen is still opaque black.
    EXPECT_EQ(screen.At(629, 475), 0xff000000u);
    EXPECT_EQ(screen.At(639, 479), nelk::testing::PixelOf(red));
}

TEST_F(Offscreen, AWindowThatRunsIsToldOfItsMovesAndResizesOnItsThreadOnceATurn)
{
    using Notices = std::vector<std::string>;
    auto* watcher = new FrameWatcher(NRect(10, 10, 49, 29));
    // Changed before Show, when the window's thread is not running yet.
    watcher->MoveTo(20, 20);
    watcher->ResizeTo(59, 29);
    watcher->Show();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_EQ(watcher->Take(), Notices {}) << "a window changed before it ran is told nothing";

    struct Step {
        const char* what;
        std::function<void(NWindow*)> change;
        Notices expected;
    };
    // The steps share one window, so each starts from the place and size the last one left: the
    // final move by (-5, 5) goes from (50, 60) to (45, 65).
    const Step steps[] = {
        { "two moves and a resize in one turn",
            [](NWindow* window) {
                // Both moves happen under one hold of the lock, so only the last place is told.
                window->MoveTo(30, 40);
                window->MoveTo(50, 60);
                window->ResizeTo(69, 39);
            },
            { "moved to 50,60", "resized to 69x39" } },
        { "a move to where it is and a resize to its size",
            [](NWindow* window) {
                window->MoveBy(0, 0);
                window->ResizeTo(69, 39);
            },
            {} },
        { "a resize by", [](NWindow* window) { window->ResizeBy(1, 1); }, { "resized to 70x40" } },
        { "a move by", [](NWindow* window) { window->MoveBy(-5, 5); }, { "moved to 45,65" } },
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(watcher->Lock());
        step.change(watcher);
        watcher->Unlock();
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
        EXPECT_EQ(watcher->Take(), step.expected) << step.what;
    }
    EXPECT_FALSE(watcher->OffThread()) << "every notice came on the window's thread";
    watcher->Lock();
    watcher->Quit();
}

class Throwing : public NView {
public:
    Throwing()
        : NView(NRect(0, 0, 9, 9), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }
    // One hook throws a standard exception and the other a plain int, so catching std::exception
    // alone would not be enough.
    void Draw(NRect) override { throw std::runtime_error("draw"); }
    void MouseDown(NPoint) override { throw 7; }
    void MessageReceived(NMessage* message) override
    {
        if (message->what == 'PING') {
            std::lock_guard lock(mutex);
            pings++;
        }
    }
    std::mutex mutex;
    int32 pings = 0;
};

TEST_F(Offscreen, AHookThatThrowsEndsOnlyThatHook)
{
    ShownWindow shown(NRect(200, 200, 209, 209));
    auto* view = new Throwing;
    shown.window->AddChild(view);
    shown.Show();
    // The window starts at (200, 200), so the click lands on the view and sets off its MouseDown.
    nelk::testing::ClickPointer(NPoint(203, 203));
    shown.window->PostMessage('PING', view);
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    // Declared after the ShownWindow and so released before it closes the window, which deletes
    // the view and this mutex with it.
    std::lock_guard lock(view->mutex);
    EXPECT_EQ(view->pings, 1) << "the window still handles messages after hooks threw";
}

class ClosingWindow : public NWindow {
public:
    ClosingWindow()
        : NWindow(NRect(0, 0, 20, 20), "closing", N_BORDERED_WINDOW, 0)
    {
    }
    bool QuitRequested() override
    {
        // Closing the window also asks the application to quit; without this Run would not return.
        // Returning true lets the window close.
        nelk_app->PostMessage(N_QUIT_REQUESTED);
        return true;
    }
};

struct Traced : NView {
    // Takes a pointer to the thread's id because the id is known only after the window is shown,
    // when the view already exists.
    Traced(std::vector<std::string>* log, thread_id* window_thread)
        : NView(NRect(0, 0, 5, 5), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, 0)
        , log(log)
        , window_thread(window_thread)
    {
    }
    ~Traced() override { log->push_back(Where("deleted")); }
    void DetachedFromWindow() override { log->push_back(Where("detached")); }
    std::string Where(const char* what)
    {
        return std::string(what)
            + (nelk::detail::CurrentThreadId() == *window_thread ? " on the window's thread"
                                                                 : " elsewhere");
    }
    std::vector<std::string>* log;
    thread_id* window_thread;
};

TEST_F(Offscreen, AClosedWindowDetachesAndDeletesItsViewsOnItsThreadBeforeRunReturns)
{
    std::vector<std::string> log;
    thread_id window_thread = -1;
    struct App : NApplication {
        App()
            : NApplication("application/x-vnd.Nelk-Test")
        {
        }
        std::function<void()> ready;
        void ReadyToRun() override { ready(); }
    } app;
    app.ready = [&] {
        auto* window = new ClosingWindow;
        window->AddChild(new Traced(&log, &window_thread));
        window->Show();
        // Set before the quit request is posted, so the views find the right id when they are
        // detached and deleted.
        window_thread = window->Thread();
        window->PostMessage(N_QUIT_REQUESTED);
    };
    app.Run();
    // Read without a lock: the window's thread must have finished with the views before Run
    // returned.
    EXPECT_EQ(log,
        (std::vector<std::string> {
            "detached on the window's thread", "deleted on the window's thread" }));
    EXPECT_EQ(nelk::detail::Roster::Get().Count(), 1);
}

} // namespace
