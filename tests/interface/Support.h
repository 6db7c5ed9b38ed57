// Shared by the interface tests: a view that draws what it is told, a shown window that is
// closed at the end of the test, and character maps of pixels.
#pragma once

#include <nelk/interface.h>
#include <nelk/picture.h>
#include <nelk/testing/offscreen.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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
        if (draw)
            draw(this);
    }
    std::function<void(NView*)> draw;
};

// A window built on this thread and shown; the test closes it through the destructor.
struct ShownWindow {
    NWindow* window;

    explicit ShownWindow(NRect frame)
        : window(new NWindow(frame, "test", N_BORDERED_WINDOW, 0))
    {
    }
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

// Pixels as characters, row by row: each colour is given a character by the legend, and
// any other colour shows as '?'.
inline std::string CharacterMap(const nelk::testing::Image& image,
    const std::map<uint32, char>& legend, int32 left = 0, int32 top = 0, int32 width = -1,
    int32 height = -1)
{
    if (width < 0)
        width = image.width - left;
    if (height < 0)
        height = image.height - top;
    std::string map;
    for (int32 y = top; y < top + height; y++) {
        for (int32 x = left; x < left + width; x++) {
            auto found = legend.find(image.At(x, y));
            map += found == legend.end() ? '?' : found->second;
        }
        map += '\n';
    }
    return map;
}

inline std::string Rows(std::initializer_list<const char*> rows)
{
    std::string map;
    for (const char* row : rows)
        (map += row) += '\n';
    return map;
}

inline constexpr rgb_color white = { 255, 255, 255, 255 };
inline constexpr rgb_color black = { 0, 0, 0, 255 };
inline constexpr rgb_color red = { 255, 0, 0, 255 };
inline constexpr rgb_color blue = { 0, 0, 255, 255 };

inline const std::map<uint32, char> basic_legend = {
    { nelk::testing::PixelOf(white), '.' },
    { nelk::testing::PixelOf(black), '#' },
    { nelk::testing::PixelOf(red), 'r' },
    { nelk::testing::PixelOf(blue), 'b' },
};
