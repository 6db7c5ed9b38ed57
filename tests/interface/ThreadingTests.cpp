// Windows under threads: pointer events posted from the display's side while the view tree
// changes, locks wanted by other threads while a window closes, and the offscreen snapshot
// while the screen changes.
#include "tests/support/KitWindows.h"

#include "display/backend.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace window_testing;

namespace {

class WindowThreads : public Offscreen { };

// A view that adds a child on every pointer move and deletes the oldest beyond four.
class ChurningView : public NView {
public:
    explicit ChurningView(NRect frame)
        : NView(frame, nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }
    void MouseMoved(NPoint, uint32, const NMessage*) override
    {
        AddChild(new NView(NRect(0, 0, 3, 3), nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, 0));
        if (CountChildren() > 4) {
            NView* oldest = ChildAt(0);
            RemoveChild(oldest);
            delete oldest;
        }
        moves++;
    }
    std::atomic<int> moves { 0 };
};

TEST_F(WindowThreads, PointerEventsFromAnotherThreadMeetAViewTreeThatChanges)
{
    ShownWindow shown(NRect(0, 0, 99, 99));
    auto* view = new ChurningView(NRect(0, 0, 99, 99));
    shown.window->AddChild(view);
    shown.Show();
    std::thread display([] {
        for (int i = 0; i < 20000; i++)
            nelk::testing::MovePointer(NPoint(float(10 + i % 50), 10));
    });
    display.join();
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    EXPECT_GT(view->moves.load(), 0) << "the pointer reached the view";
}

// A view whose worker thread resizes it under the window's lock until the view is deleted,
// as a module with a thread of its own does.
class WorkerView : public NView {
public:
    explicit WorkerView(NRect frame)
        : NView(frame, nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW | N_FRAME_EVENTS)
    {
    }
    ~WorkerView() override
    {
        stop = true;
        worker.join();
    }
    void Start()
    {
        worker = std::thread([this] {
            for (int round = 0; !stop; round++) {
                NWindow* window = Window();
                if (!window || !window->Lock()) {
                    refused++;
                    std::this_thread::yield();
                    continue;
                }
                ResizeTo(20 + float(round % 2), 10);
                window->Unlock();
                rounds++;
            }
        });
    }
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };
    std::atomic<int> refused { 0 };
    std::thread worker;
};

TEST_F(WindowThreads, AThreadWaitingForTheLockOfAClosingWindowIsRefused)
{
    auto* window = new NWindow(NRect(0, 0, 49, 19), "worker", N_BORDERED_WINDOW, 0);
    auto* view = new WorkerView(NRect(0, 0, 20, 10));
    window->AddChild(view);
    window->Show();
    view->Start();
    while (view->rounds.load() < 20)
        std::this_thread::yield();
    Watchdog watchdog("closing a window whose view joins a thread that wants its lock", 20);
    // The view's destructor joins the worker, which wants the window's lock meanwhile.
    window->Lock();
    window->Quit();
}

TEST_F(WindowThreads, LockWithTimeoutTimesOutWhileAnotherThreadHoldsTheLock)
{
    ShownWindow shown(NRect(0, 0, 9, 9));
    shown.Show();
    ASSERT_TRUE(shown.window->Lock());
    status_t other = N_OK;
    std::thread([&] { other = shown.window->LockWithTimeout(2000); }).join();
    EXPECT_EQ(other, N_TIMED_OUT);
    shown.window->Unlock();
    std::thread([&] {
        other = shown.window->LockWithTimeout(N_INFINITE_TIMEOUT);
        if (other == N_OK)
            shown.window->Unlock();
    }).join();
    EXPECT_EQ(other, N_OK);
}

TEST(OffscreenSnapshot, IsWholeWhileTheScreenChangesItsSize)
{
    auto folder
        = std::filesystem::temp_directory_path() / ("nelk-race-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    nelk::display::CloseDisplay();
    setenv("NELK_DISPLAY", "offscreen", 1);
    setenv("NELK_OFFSCREEN_SNAPSHOT", (folder / "screen.png").c_str(), 1);
    {
        ShownWindow shown(NRect(0, 0, 29, 19));
        auto* view = new DrawnView(NRect(0, 0, 29, 19));
        shown.window->AddChild(view);
        shown.Show();
        std::thread screen([] {
            for (int i = 0; i < 200; i++)
                nelk::testing::SetScreenSize(i % 2 ? 320 : 64, i % 2 ? 200 : 48);
        });
        for (int i = 0; i < 200; i++) {
            shown.window->Lock();
            view->SetViewColor(i % 2 ? red : blue);
            shown.window->Unlock();
        }
        screen.join();
        EXPECT_TRUE(nelk::testing::WaitUntilIdle());
    }
    unsetenv("NELK_OFFSCREEN_SNAPSHOT");
    nelk::display::CloseDisplay();
    std::filesystem::remove_all(folder);
}

} // namespace
