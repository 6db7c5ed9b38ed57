// The X11 backend on its own, below the kit's windows: what Present puts on the server, and
// where windows land at the ends of the server's ranges.
#include "display/backend.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>
#include <utility>

namespace {

using namespace x11test;
using nelk::display::PixelRect;
using nelk::display::Surface;
using nelk::display::WindowSpec;

// Every pixel differs from its neighbours, so a row or column put in the wrong place shows.
uint32_t Pattern(int x, int y, uint32_t seed)
{
    // Both multipliers are odd, so the low 24 bits differ for every x within a row and every y
    // within a column of these sizes. Pattern(0, 0, 1) is 0xff000001 and Pattern(1, 0, 1) is
    // 0xff3779b0. The seed is only XORed in, so another seed changes every pixel.
    return 0xff000000u | ((uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ seed) & 0xffffffu);
}

// The window must be wider than 8 and higher than 6 pixels, or the inner area of the second
// Present is empty and proves nothing.
struct PresentCase {
    const char* name;
    std::vector<std::string> server_arguments;
    int screen_width, screen_height;
    Geometry window;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// bytes.
void PrintTo(const PresentCase& c, std::ostream* out)
{
    *out << c.name;
}

class X11Present : public ::testing::TestWithParam<PresentCase> { };

TEST_P(X11Present, ShowsExactlyThePresentedArea)
{
    const PresentCase& c = GetParam();
    // Each case starts its own server, because extensions are switched off by command-line
    // arguments and cannot differ between cases on one server.
    XServer server(XServer::Kind::Xvfb, c.screen_width, c.screen_height, c.server_arguments);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    // A second connection beside the backend's: what it reads is what the server holds, not what
    // the backend believes.
    XClient client(server.Name());
    ASSERT_TRUE(client.IsConnected()) << "the test could not connect to " << server.Name();
    auto backend = nelk::display::OpenX11(server.Name().c_str());
    ASSERT_TRUE(backend) << "the backend could not connect to " << server.Name();
    // The frame's right and bottom are the last pixels inside it, so a screen 640 wide ends at
    // 639.
    EXPECT_EQ(backend->MainScreenFrame(),
        NRect(0, 0, float(c.screen_width - 1), float(c.screen_height - 1)))
        << "the main screen is the whole screen of a one-output server";

    WindowSpec spec;
    spec.x = c.window.x;
    spec.y = c.window.y;
    spec.width = c.window.width;
    spec.height = c.window.height;
    spec.type = 20;
    auto handle = backend->CreateWindow(spec);
    backend->ShowWindow(handle);
    // The backend runs inside the test process, so the window is looked up by this process's own
    // id.
    xcb_window_t window = client.WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    EXPECT_EQ(client.WaitForGeometry(window, c.window), c.window)
        << "the window sits where it was asked to";

    const int width = c.window.width, height = c.window.height;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[size_t(y) * size_t(width) + size_t(x)] = Pattern(x, y, 1);
    // The rows lie back to back without padding, so the width is also the last value.
    Surface surface { pixels.data(), width, height, width };
    backend->Present(handle, surface, { PixelRect { 0, 0, width, height } });
    EXPECT_TRUE(client.WaitForPixels(window, { 0, 0, width, height }, pixels))
        << c.name << ": the whole surface never showed as it is";

    // Every pixel of the surface changes, but only an inner area is presented.
    PixelRect area { 3, 2, width - 5, height - 4 };
    // Starts as the old picture; only pixels inside the area are replaced below, so the rest must
    // survive the second Present.
    std::vector<uint32_t> expected = pixels;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            size_t at = size_t(y) * size_t(width) + size_t(x);
            // The two seeds differ by 0x5a5a5b under XOR, so no pixel keeps its old value and a
            // stale one cannot pass for a new one.
            pixels[at] = Pattern(x, y, 0x5a5a5a);
            // Right and bottom are exclusive. For the 37 x 23 window the area is { 3, 2, 32, 19 }:
            // columns 3 to 31 and rows 2 to 18.
            if (x >= area.left && x < area.right && y >= area.top && y < area.bottom)
                expected[at] = pixels[at];
        }
    }
    backend->Present(handle, surface, { area });
    EXPECT_TRUE(client.WaitForPixels(window, { 0, 0, width, height }, expected))
        << c.name << ": presenting an area never showed that area, and only it, anew";

    // The window goes before the backend that made it, and both go while the server still runs,
    // since the server is a local destroyed at the end of the test.
    backend->DestroyWindow(handle);
    backend.reset();
}

INSTANTIATE_TEST_SUITE_P(X11, X11Present,
    ::testing::Values(PresentCase { "a small window, put-image", {}, 640, 480, { 5, 7, 37, 23 } },
        PresentCase { "a large window, shared memory", {}, 640, 480, { 0, 0, 640, 480 } },
        PresentCase { "a large window, put-image without MIT-SHM", { "-extension", "MIT-SHM" }, 640,
            480, { 0, 0, 640, 480 } },
        // 2112 x 2112 x 4 bytes is beyond the 16 MB that BIG-REQUESTS allows in one request.
        PresentCase { "a window larger than one request, put-image in bands",
            { "-extension", "MIT-SHM" }, 2112, 2112, { 0, 0, 2112, 2112 } }),
    CaseName<PresentCase>);

// Empty optionals skip their call, so a case can test creation alone, or one later change to a
// window created within the limits.
struct RangeCase {
    const char* name;
    Geometry created;
    std::optional<std::pair<int, int>> moved_to;
    std::optional<std::pair<int, int>> resized_to;
    Geometry expected;
};

void PrintTo(const RangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class X11Range : public ::testing::TestWithParam<RangeCase> { };

// The server's positions are 16 bits signed and its sizes 16 bits unsigned.
TEST_P(X11Range, PositionsAndSizesStopAtTheServersLimitsInsteadOfWrapping)
{
    // The window is created, shown, then moved or resized if the case says so; one geometry check
    // at the end covers whichever call went beyond the range.
    const RangeCase& c = GetParam();
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    XClient client(server.Name());
    ASSERT_TRUE(client.IsConnected()) << "the test could not connect to " << server.Name();
    auto backend = nelk::display::OpenX11(server.Name().c_str());
    ASSERT_TRUE(backend) << "the backend could not connect to " << server.Name();

    WindowSpec spec;
    spec.x = c.created.x;
    spec.y = c.created.y;
    spec.width = c.created.width;
    spec.height = c.created.height;
    spec.type = 20;
    auto handle = backend->CreateWindow(spec);
    backend->ShowWindow(handle);
    if (c.moved_to)
        backend->MoveWindow(handle, c.moved_to->first, c.moved_to->second);
    if (c.resized_to)
        backend->ResizeWindow(handle, c.resized_to->first, c.resized_to->second);
    xcb_window_t window = client.WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    // Cut to 16 bits instead, x = 40000 would read back as -25536, y = -40000 as 25536 and a width
    // of 70000 as 4464.
    EXPECT_EQ(client.WaitForGeometry(window, c.expected), c.expected) << c.name;

    backend->DestroyWindow(handle);
    backend.reset();
}

// The case 40000 wide is beyond the signed range but within the unsigned one, so it tells a size
// limit of 32767 from the right one of 65535. The resize to height 0 expects 1, as X has no empty
// windows.
INSTANTIATE_TEST_SUITE_P(X11, X11Range,
    ::testing::Values(RangeCase { "created at x = 40000: at 32767", { 40000, 10, 30, 20 }, {}, {},
                          { 32767, 10, 30, 20 } },
        RangeCase { "created at y = -40000: at -32768", { 10, -40000, 30, 20 }, {}, {},
            { 10, -32768, 30, 20 } },
        RangeCase {
            "created 40000 wide: 40000 wide", { 0, 0, 40000, 20 }, {}, {}, { 0, 0, 40000, 20 } },
        RangeCase {
            "created 70000 wide: 65535 wide", { 0, 0, 70000, 20 }, {}, {}, { 0, 0, 65535, 20 } },
        RangeCase { "moved to (40000, -40000): at (32767, -32768)", { 10, 10, 30, 20 },
            std::pair { 40000, -40000 }, {}, { 32767, -32768, 30, 20 } },
        RangeCase { "resized to 70000 x 0: 65535 x 1", { 10, 10, 30, 20 }, {},
            std::pair { 70000, 0 }, { 10, 10, 65535, 1 } }),
    CaseName<RangeCase>);

TEST(X11Open, IsNullWhenNoServerAnswers)
{
    // A server is started and then killed, so that the name under test belonged to a real display
    // and nothing answers there now.
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.KillKeepingItsNumber()) << "no display number could be held dead";
    // Read after the kill: another number stands for it when one took it meanwhile.
    std::string name = server.Name();
    EXPECT_EQ(nelk::display::OpenX11(name.c_str()), nullptr)
        << "a display whose server is gone gives no backend";
}

// The tests of a display that nobody answers run beside tests that start servers: a server
// started after the kill must not take the dead number, or the program under test finds a
// live server of another test there.
TEST(XServerFixture, ADisplayKeptDeadIsTakenByNoServerStartedAfterIt)
{
    // This object stays in scope until the end, as its name is compared and connected to after the
    // second server has started.
    XServer dead(XServer::Kind::Xvfb, 64, 64);
    ASSERT_TRUE(dead.IsRunning()) << dead.Error();
    ASSERT_TRUE(dead.KillKeepingItsNumber());
    XServer next(XServer::Kind::Xvfb, 64, 64);
    ASSERT_TRUE(next.IsRunning()) << next.Error();
    EXPECT_NE(next.Name(), dead.Name()) << "the new server took the dead display's number";
    // Different names alone would not show that the first display is dead, so a connection to it
    // is tried as well.
    XClient client(dead.Name());
    EXPECT_FALSE(client.IsConnected()) << "something answers at " << dead.Name();
}

} // namespace
