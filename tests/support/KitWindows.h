// Kit windows in tests: the offscreen display set up for a test, a view that draws what it is
// told, a window that the test closes when it ends, maps of a window's pixels as text, and a
// watchdog for the steps that could hang.
#pragma once

#include "tests/support/Pictures.h"

#include <nelk/interface.h>
#include <nelk/picture.h>
#include <nelk/testing/offscreen.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

namespace window_testing {

// The offscreen display at 640 x 480, with nothing left running from the test before.
class Offscreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("NELK_DISPLAY", "offscreen", 1);
        ASSERT_TRUE(nelk::testing::IsOffscreen());
        nelk::testing::SetScreenSize(640, 480);
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    }
};

// A view whose Draw calls draw (when there is one) and counts its calls.
class DrawnView : public NView {
public:
    DrawnView(NRect frame, std::function<void(NView*)> draw = nullptr,
        uint32 resizing_mode = N_FOLLOW_LEFT | N_FOLLOW_TOP, uint32 flags = N_WILL_DRAW)
        : NView(frame, nullptr, resizing_mode, flags)
        , draw(std::move(draw))
    {
    }
    void Draw(NRect) override
    {
        draws++;
        if (draw)
            draw(this);
    }
    std::function<void(NView*)> draw;
    std::atomic<int> draws { 0 };
};

// A window built on this thread; the test closes it through the destructor.
struct ShownWindow {
    NWindow* window;

    explicit ShownWindow(NWindow* window)
        : window(window)
    {
    }
    explicit ShownWindow(NRect frame, const char* title = "test", uint32 flags = 0)
        : window(new NWindow(frame, title, N_BORDERED_WINDOW, flags))
    {
    }
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;
    // Shows the window and waits until the kit is idle.
    void Show()
    {
        window->Show();
        EXPECT_TRUE(nelk::testing::WaitUntilIdle()) << "the window never settled";
    }
    ~ShownWindow()
    {
        window->Lock();
        window->Quit();
    }
};

inline constexpr rgb_color white = { 255, 255, 255, 255 };
inline constexpr rgb_color black = { 0, 0, 0, 255 };
inline constexpr rgb_color red = { 255, 0, 0, 255 };
inline constexpr rgb_color blue = { 0, 0, 255, 255 };

inline const picture_testing::Legend basic_legend
    = { { '.', white }, { '#', black }, { 'r', red }, { 'b', blue } };

// The pixels of an area (to the image's edges by default) as rows of characters, each ended
// by a newline (picture_testing::MapOf).
inline std::string CharacterMap(const nelk::testing::Image& image,
    const picture_testing::Legend& legend, int32 left = 0, int32 top = 0, int32 width = -1,
    int32 height = -1)
{
    if (width < 0)
        width = image.width - left;
    if (height < 0)
        height = image.height - top;
    std::string map;
    for (const std::string& row : picture_testing::MapOf(image, left, top, width, height, legend))
        (map += row) += '\n';
    return map;
}

// Rows as CharacterMap gives them.
inline std::string Rows(std::initializer_list<const char*> rows)
{
    std::string map;
    for (const char* row : rows)
        (map += row) += '\n';
    return map;
}

// Ends the test binary with a message when a step hangs: a deadlock is a failure, not a
// test that never ends.
class Watchdog {
public:
    Watchdog(const char* what, int seconds)
        : thread([this, what, seconds] {
            std::unique_lock lock(mutex);
            if (!done_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
                std::fprintf(stderr, "hung: %s\n", what);
                std::_Exit(1);
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        done_changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread thread;
};

} // namespace window_testing
