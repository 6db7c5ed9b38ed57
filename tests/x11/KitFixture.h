// Kit windows on a real X server in this process: the fixture starts the server, points the
// kit at it before any kit use, and closes the kit's display after the test's windows.
#pragma once

#include "display/backend.h"
#include "tests/support/KitWindows.h"
#include "tests/support/XServer.h"

#include <nelk/interface.h>
#include <nelk/picture.h>
#include <nelk/testing/offscreen.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace x11test {

class KitOnX : public ::testing::Test {
protected:
    XServer::Kind Kind() const { return kind; }

    void SetUp() override
    {
        server = std::make_unique<XServer>(kind, width, height);
        ASSERT_TRUE(server->IsRunning()) << server->Error();
        setenv("DISPLAY", server->Name().c_str(), 1);
        setenv("NELK_DISPLAY", "x11", 1);
        client = std::make_unique<XClient>(server->Name());
        ASSERT_TRUE(client->IsConnected()) << "the test could not connect to " << server->Name();
        auto* display = nelk::display::Display();
        ASSERT_TRUE(display && std::strcmp(display->Name(), "x11") == 0)
            << "the kit did not open the X11 display on " << server->Name();
    }
    // For a check that something did not happen: what the test asked of the server is done,
    // every looper is idle, the server has handled all the kit sent and the kit has handled
    // all the server sent it before, and the test's own client has all the server sent it.
    bool Settle()
    {
        client->Sync();
        bool settled = nelk::testing::WaitUntilIdle() && nelk::display::Display()->Sync(wait_ms)
            && nelk::testing::WaitUntilIdle();
        client->Sync();
        return settled;
    }

    void TearDown() override
    {
        EXPECT_TRUE(nelk::testing::WaitUntilIdle()) << "the kit never settled after the test";
        nelk::display::CloseDisplay();
    }

    XServer::Kind kind = XServer::Kind::Xvfb;
    int width = 640;
    int height = 480;
    std::unique_ptr<XServer> server;
    std::unique_ptr<XClient> client;
};

// A condition that kit threads change and the test waits for.
class Signal {
public:
    template <typename Change> void Update(Change change)
    {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
    bool WaitFor(std::function<bool()> condition, int timeout_ms = wait_ms)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), condition);
    }
    std::mutex mutex;

private:
    std::condition_variable changed;
};

using window_testing::blue;
using window_testing::DrawnView;
using window_testing::red;

// A window of the bar's kind (no title, a first click counts), closed when the test ends.
struct ShownWindow : window_testing::ShownWindow {
    explicit ShownWindow(NWindow* window)
        : window_testing::ShownWindow(window)
    {
    }
    explicit ShownWindow(NRect frame)
        : window_testing::ShownWindow(frame, nullptr, N_WILL_ACCEPT_FIRST_CLICK)
    {
    }
};
inline constexpr rgb_color gold = { 255, 204, 0, 255 };
inline constexpr rgb_color grey = { 152, 152, 152, 255 };

inline std::vector<uint32_t> Solid(int count, rgb_color color)
{
    return std::vector<uint32_t>(size_t(count), nelk::testing::PixelOf(color));
}

inline NPicture Filled(NRect rect, rgb_color color)
{
    NPicture picture;
    NView recorder(rect, nullptr, 0, 0);
    recorder.BeginPicture(&picture);
    recorder.SetHighColor(color);
    recorder.FillRect(rect);
    recorder.EndPicture();
    return picture;
}

} // namespace x11test
