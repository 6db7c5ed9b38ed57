// The bar with its stock modules on X, as a person starts it: it maps at the corner, lays
// itself out again when the network module's text grows, and ends with status 0.
#include "tests/support/BarFolder.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace {

using namespace x11test;
using folder_testing::BarFolder;
using folder_testing::two_modules;
namespace fs = std::filesystem;

TEST(StockBarOnX, MapsAtTheCornerFollowsItsModulesAndEndsWithStatusZero)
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
    Geometry first = client.GeometryOf(window);
    EXPECT_EQ(first.x + first.width, 640) << "the bar ends at the screen's right edge";
    EXPECT_EQ(first.y + first.height, 480) << "and at its bottom edge";
    EXPECT_GT(first.width, 100) << "the thumb and four or five modules";

    // The network module shows "↓? ↑?" until it has two readings half a second apart; its
    // first rates are wider, and the bar lays itself out again and keeps its corner.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    Geometry later = first;
    while (later.width <= first.width && std::chrono::steady_clock::now() < deadline)
        later = client.GeometryOf(window);
    EXPECT_GT(later.width, first.width) << "the bar never grew with the network module's text";
    EXPECT_EQ(client.WaitForGeometry(
                  window, { 640 - later.width, 480 - later.height, later.width, later.height }),
        (Geometry { 640 - later.width, 480 - later.height, later.width, later.height }))
        << "the grown bar keeps its corner";

    EXPECT_EQ(process_testing::Stop(bar), 0) << "the bar did not end with status 0 after SIGTERM";
}

} // namespace
