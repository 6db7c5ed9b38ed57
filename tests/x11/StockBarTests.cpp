// The bar with its stock modules on X, as a person starts it: it maps at the corner, keeps its
// size while its modules tick, shows its modules' tooltips, and ends with status 0.
#include "BarFolder.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>

namespace {

using namespace x11test;
namespace fs = std::filesystem;

TEST(StockBarOnX, MapsAtTheCornerKeepsItsSizeShowsTooltipsAndEndsWithStatusZero)
{
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    XClient client(server.Name());
    ASSERT_TRUE(client.IsConnected());
    BarFolder folder({});
    int stock_modules = 0;
    for (const auto& entry : fs::directory_iterator(NELK_BUILD_DIR "/modules")) {
        std::string name = entry.path().filename().string();
        if (name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[0]))
            && name[2] == '-') {
            fs::copy_file(entry.path(), folder.Path() / "modules" / name);
            stock_modules++;
        }
    }
    ASSERT_GE(stock_modules, 4) << "the stock modules are built into build/modules";
    pid_t bar = Spawn(
        { folder.Lintra().string() }, { { "DISPLAY", server.Name() }, { "NELK_DISPLAY", "x11" } });
    xcb_window_t window = client.WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    // Waits until the bar shows something new; the window's place and size then.
    std::vector<uint32_t> shown;
    auto changed = [&](Geometry* now) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            *now = client.GeometryOf(window);
            std::vector<uint32_t> pixels = client.Pixels(window, 0, 0, now->width, now->height);
            if (pixels != shown) {
                shown = pixels;
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
    };
    // It maps before its fonts are ready, and lays itself out again for its text once they
    // are: from the first picture with the text modules' ink in it, at a size that held while
    // it was read.
    constexpr uint32_t ink = 0xff282828;
    Geometry first, next;
    auto text_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (bool laid_out = false; !laid_out;) {
        ASSERT_TRUE(changed(&first) && std::chrono::steady_clock::now() < text_deadline)
            << "the bar never showed its text";
        laid_out = std::find(shown.begin(), shown.end(), ink) != shown.end()
            && client.GeometryOf(window) == first;
    }
    EXPECT_EQ(first.x + first.width, 640) << "the bar ends at the screen's right edge";
    EXPECT_EQ(first.y + first.height, 480) << "and at its bottom edge";
    EXPECT_GT(first.width, 200) << "the thumb and four or five modules, with their text";

    // The modules change what they show every second (the processor's graph and figure, the
    // network's rates from the second second on); the bar keeps its size and its corner.
    for (int change = 0; change < 3; change++) {
        ASSERT_TRUE(changed(&next)) << "the bar showed nothing new for " << wait_ms << " ms";
        EXPECT_EQ(next, first) << "the bar changed its size or place as its modules ticked, change "
                               << change;
    }

    // In real time, once: the pointer resting on the first module and on the last (the
    // processor's graph beside the thumb, the clock at the right end) shows a tooltip window
    // above the bar, which goes when the pointer leaves.
    for (int x : { first.x + 14 + 8, first.x + first.width - 8 }) {
        client.MovePointer(x, first.y + first.height / 2);
        xcb_window_t tooltip = XCB_NONE;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (tooltip == XCB_NONE && std::chrono::steady_clock::now() < deadline)
            tooltip = client.OverrideRedirectWindow(bar);
        ASSERT_NE(tooltip, XCB_NONE) << "no tooltip over the module at x " << x;
        EXPECT_EQ(client.AtomNames(client.Property32(tooltip, "_NET_WM_WINDOW_TYPE")),
            std::vector<std::string> { "_NET_WM_WINDOW_TYPE_TOOLTIP" });
        Geometry place = client.GeometryOf(tooltip);
        EXPECT_LT(place.y + place.height, first.y + first.height / 2) << "above the pointer";
        EXPECT_LE(place.x + place.width, 640) << "inside the screen";
        client.MovePointer(10, 10);
        EXPECT_TRUE(client.WaitForViewable(tooltip, false)) << "the tooltip stayed";
    }
    EXPECT_EQ(process_testing::Stop(bar), 0) << "the bar did not end with status 0 after SIGTERM";
}

} // namespace
