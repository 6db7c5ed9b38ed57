// The bar itself on X: a copy of the lintra executable with fixture modules beside it, run as
// a person runs it, watched and driven through the test's own X connection.
#include "Png.h"
#include "tests/support/BarFolder.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace x11test;
using folder_testing::BarFolder;
using folder_testing::two_modules;
namespace fs = std::filesystem;

// The caller owns the returned process and has to end it with Stop or wait for it.
pid_t StartBar(const BarFolder& folder, const XServer& server)
{
    return Spawn(
        { folder.Lintra().string() }, { { "DISPLAY", server.Name() }, { "NELK_DISPLAY", "x11" } });
}

// Asks with SIGTERM first and uses SIGKILL only if the process is still running when the wait
// gives up. The second wait collects the killed process, so none is left behind for the next test.
void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    if (WaitForExit(pid) == -1) {
        kill(pid, SIGKILL);
        WaitForExit(pid);
    }
}

using Clock = std::chrono::steady_clock;

bool Before(Clock::time_point deadline)
{
    return Clock::now() < deadline;
}

// The steady clock keeps a deadline right when the system's time is set during a run. Loops of the
// form Before(deadline) poll until they succeed or wait_ms has passed.
Clock::time_point Deadline()
{
    return Clock::now() + std::chrono::milliseconds(wait_ms);
}

class BarOnX : public ::testing::Test {
protected:
    // The server starts here and not in the constructor, because a derived fixture sets kind in
    // its own constructor, which runs after this class's. A fatal failure here keeps the test body
    // from running.
    void SetUp() override
    {
        // -br: a black root, as the offscreen display's screen is black where no window is.
        server = std::make_unique<XServer>(kind, 640, 480, std::vector<std::string> { "-br" });
        ASSERT_TRUE(server->IsRunning()) << server->Error();
        client = std::make_unique<XClient>(server->Name());
        ASSERT_TRUE(client->IsConnected());
    }

    XServer::Kind kind = XServer::Kind::Xvfb;
    std::unique_ptr<XServer> server;
    // Declared after the server, so it is destroyed first and disconnects while the server object
    // still exists.
    std::unique_ptr<XClient> client;
};

TEST_F(BarOnX, DocksAtTheCornerAndShowsWhatTheOffscreenDisplayShows)
{
    BarFolder folder(two_modules);
    pid_t bar = StartBar(folder, *server);
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    // 640 - 84 = 556 and 480 - 34 = 446: the right and bottom edges touch the screen's.
    Geometry docked { 556, 446, 84, 34 };
    EXPECT_EQ(client->WaitForGeometry(window, docked), docked)
        << "the bar is not at the bottom-right corner with its layout's size";

    // The snapshot lies in the bar's folder and is removed with it.
    fs::path shot = folder.Path() / "offscreen.png";
    pid_t offscreen = Spawn({ folder.Lintra().string() },
        { { "DISPLAY", "" }, { "NELK_DISPLAY", "offscreen" }, { "NELK_OFFSCREEN_SIZE", "640x480" },
            { "NELK_OFFSCREEN_SNAPSHOT", shot.string() } });
    // Both settle on their last frame; until then either picture may still change.
    std::vector<uint32_t> seen, wanted;
    // If no read ever sets these, the product stays 0 and the size check after the loop fails.
    int width = 0, height = 0;
    // Both pictures are read anew each round, since either process may be the slower one. An empty
    // snapshot counts as not written yet.
    for (auto deadline = Deadline(); Before(deadline);) {
        wanted = ReadPng(shot, &width, &height);
        // The root's pixels cover the whole screen, so the comparison also catches a bar drawn in
        // the wrong place, not only wrong contents.
        seen = client->Pixels(client->Root(), 0, 0, 640, 480);
        if (!wanted.empty() && seen == wanted)
            break;
    }
    // Both processes are stopped before the assertions below, which leave the test at once when
    // they fail.
    Stop(offscreen);
    Stop(bar);
    ASSERT_EQ(width * height, 640 * 480) << "the offscreen bar never wrote its 640 x 480 snapshot";
    // Equal sizes are also what lets the loop below index both vectors with one counter.
    ASSERT_EQ(seen.size(), wanted.size()) << "the X screen could not be read";
    // The pictures are stored row by row, 640 pixels each, so index 285996 is the point (556,
    // 446), the bar's own top-left corner.
    int differing = 0, first = -1;
    for (size_t i = 0; i < seen.size(); i++) {
        if (seen[i] != wanted[i]) {
            differing++;
            if (first < 0)
                first = int(i);
        }
    }
    EXPECT_EQ(differing, 0) << "the X screenshot differs from the offscreen rendering, first at ("
                            << first % 640 << ", " << first / 640 << ")";
}

// At scale 2, from Xft.dpi in the root's resources or from GDK_SCALE, the bar's window is
// twice its logical size each way and sits at the screen's corner in device pixels, and the
// screen shows what the offscreen display draws at scale 2, letters rasterised at twice their
// size included.
struct ScaleCase {
    const char* name;
    const char* resources; // the root's RESOURCE_MANAGER; null: none
    const char* gdk_scale; // null: not set
};

void PrintTo(const ScaleCase& c, std::ostream* out)
{
    *out << c.name;
}

// The base already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test.
class BarOnXAtScale : public BarOnX, public ::testing::WithParamInterface<ScaleCase> { };

TEST_P(BarOnXAtScale, DocksAtTheDeviceCornerAndShowsTheOffscreenRenderingAtScaleTwo)
{
    const ScaleCase& c = GetParam();
    if (c.resources) {
        // The format is 8 bits, so the length is counted in bytes and leaves out the terminating
        // null.
        xcb_change_property(client->Connection(), XCB_PROP_MODE_REPLACE, client->Root(),
            XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8, uint32_t(std::strlen(c.resources)),
            c.resources);
        // The bar reads the resources over a connection of its own, so the property has to be on
        // the server before the bar starts.
        client->Sync();
    }
    BarFolder folder({ { "lettered.so", "a_lettered.so" }, { "sized_20x25.so", "b_20x25.so" } });
    process_testing::Environment environment { { "DISPLAY", server->Name() },
        { "NELK_DISPLAY", "x11" } };
    if (c.gdk_scale)
        environment.push_back({ "GDK_SCALE", c.gdk_scale });
    pid_t bar = Spawn({ folder.Lintra().string() }, environment);
    // Stopped however the test ends.
    struct Ending {
        pid_t pid;
        // Declared after the folder and so destroyed before it: the bar has ended by the time its
        // executable and modules are removed, even when an assertion returns early.
        ~Ending() { Stop(pid); }
    } ending { bar };
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << c.name << ": the bar never mapped its window";
    // Twice 84 x 34, with its top-left corner at (472, 412) in device pixels.
    Geometry docked { 640 - 168, 480 - 68, 168, 68 };
    EXPECT_EQ(client->WaitForGeometry(window, docked), docked)
        << c.name << ": the bar is not 168 x 68 device pixels at the bottom-right corner";

    fs::path shot = folder.Path() / "offscreen.png";
    // The offscreen size stays 640 x 480 at scale 2, because it counts device pixels as the X
    // screen does; only what is drawn doubles.
    pid_t offscreen = Spawn({ folder.Lintra().string() },
        { { "DISPLAY", "" }, { "NELK_DISPLAY", "offscreen" }, { "NELK_OFFSCREEN_SIZE", "640x480" },
            { "NELK_OFFSCREEN_SCALE", "2" }, { "NELK_OFFSCREEN_SNAPSHOT", shot.string() } });
    std::vector<uint32_t> seen, wanted;
    int width = 0, height = 0;
    for (auto deadline = Deadline(); Before(deadline);) {
        wanted = ReadPng(shot, &width, &height);
        seen = client->Pixels(client->Root(), 0, 0, 640, 480);
        if (!wanted.empty() && seen == wanted)
            break;
    }
    // The bar on X keeps running, as the click below still needs it.
    Stop(offscreen);
    ASSERT_EQ(width * height, 640 * 480) << "the offscreen bar never wrote its 640 x 480 snapshot";
    ASSERT_EQ(seen.size(), wanted.size()) << "the X screen could not be read";
    int differing = 0, first = -1;
    for (size_t i = 0; i < seen.size(); i++) {
        if (seen[i] != wanted[i]) {
            differing++;
            if (first < 0)
                first = int(i);
        }
    }
    EXPECT_EQ(differing, 0) << c.name
                            << ": the X screenshot differs from the offscreen rendering at scale "
                               "2, first at ("
                            << first % 640 << ", " << first / 640 << ")";

    // The thumb's button is logical (3, 3) to (11, 11): device (8, 8) is in it, and a click
    // there collapses the bar to its sliver of 15 logical pixels, 30 device ones.
    Geometry collapsed { 640 - 30, 480 - 68, 168, 68 };
    // The pointer goes to (480, 420) on the root. Device offset 8 is logical 4 at scale 2, inside
    // the button's 3 to 11.
    client->MovePointer(docked.x + 8, docked.y + 8);
    client->PressButton();
    client->ReleaseButton();
    // The window keeps its size and moves right by 138 pixels to x = 610, leaving 30 of its 168
    // columns on the screen.
    EXPECT_EQ(client->WaitForGeometry(window, collapsed), collapsed)
        << c.name << ": a click on the thumb's button never collapsed the bar to its sliver";
}

// Xft.dpi counts from 96 as scale 1, so 192 is scale 2. It stands after another resource, so it
// has to be found by name and not by being first.
INSTANTIATE_TEST_SUITE_P(X11, BarOnXAtScale,
    ::testing::Values(ScaleCase { "Xft.dpi 192 among the root's resources",
                          "Xft.antialias:\t1\nXft.dpi:\t192\n", nullptr },
        ScaleCase { "GDK_SCALE 2", nullptr, "2" }),
    CaseName<ScaleCase>);

// Waits until the area's pixels differ from the given ones; the last read.
std::vector<uint32_t> WaitForChange(
    XClient& client, xcb_window_t window, Geometry area, const std::vector<uint32_t>& from)
{
    // At the deadline the last read is returned even if nothing changed, so callers have to
    // compare it with the old pixels themselves.
    std::vector<uint32_t> now;
    for (auto deadline = Deadline(); Before(deadline);) {
        now = client.Pixels(window, area.x, area.y, area.width, area.height);
        if (now != from)
            break;
    }
    return now;
}

TEST_F(BarOnX, ThumbButtonShowsItsPressedFaceAndCollapsesAndExpands)
{
    BarFolder folder(two_modules);
    pid_t bar = StartBar(folder, *server);
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    // Collapsing moves the window to 640 - 15 = 625 without resizing it; the other 69 columns lie
    // off the screen.
    Geometry expanded { 556, 446, 84, 34 }, collapsed { 625, 446, 84, 34 };
    ASSERT_EQ(client->WaitForGeometry(window, expanded), expanded);

    // The button is at (3, 3) to (11, 11) in the thumb, which is at the window's left end.
    const Geometry button { 3, 3, 9, 9 };
    // The raised face is the reference for all that follows, so it is read only once the bar has
    // stopped drawing.
    ASSERT_TRUE(WaitUntilAsleep(bar)) << "the bar never settled after it was shown";
    client->Sync();
    std::vector<uint32_t> raised
        = client->Pixels(window, button.x, button.y, button.width, button.height);
    ASSERT_FALSE(raised.empty()) << "the button's pixels cannot be read";
    // Pointer positions are the root's, so the window's corner is added; (7, 7) is the middle of
    // the 9 x 9 button.
    client->MovePointer(expanded.x + 7, expanded.y + 7);
    client->PressButton();
    EXPECT_NE(WaitForChange(*client, window, button, raised), raised)
        << "pressing and holding the thumb's button never showed the pressed face";
    // Read at once and without waiting: the press alone changes the face, and only the release may
    // move the window.
    EXPECT_EQ(client->GeometryOf(window), expanded) << "the bar moved before the release";
    client->ReleaseButton();
    EXPECT_EQ(client->WaitForGeometry(window, collapsed), collapsed)
        << "a click on the thumb's button never collapsed the bar to its 15-pixel sliver";
    // The button ends at column 11, within the 15 that stay visible, so its pixels can still be
    // read in the collapsed state.
    EXPECT_TRUE(client->WaitForPixels(window, button, raised))
        << "the released button never showed its raised face again";

    // The button moved with the window, so the pointer has to follow it before the second click.
    client->MovePointer(collapsed.x + 7, collapsed.y + 7);
    client->PressButton();
    client->ReleaseButton();
    EXPECT_EQ(client->WaitForGeometry(window, expanded), expanded)
        << "a second click never expanded the bar again";
    Stop(bar);
}

class BarOnXvnc : public BarOnX {
protected:
    // Runs before SetUp, which starts whichever server kind names.
    BarOnXvnc() { kind = XServer::Kind::Xvnc; }
};

TEST_F(BarOnXvnc, ScreenChangeRedocksInEitherState)
{
    BarFolder folder(two_modules);
    pid_t bar = StartBar(folder, *server);
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    // The corner is worked out for each screen: 800 - 84 = 716 and 600 - 34 = 566 expanded, 800 -
    // 15 = 785 collapsed.
    Geometry small_expanded { 556, 446, 84, 34 }, large_expanded { 716, 566, 84, 34 },
        large_collapsed { 785, 566, 84, 34 }, small_collapsed { 625, 446, 84, 34 };
    ASSERT_EQ(client->WaitForGeometry(window, small_expanded), small_expanded);

    // The size is changed by a separate program, so the bar learns of it from the server as it
    // would on a desktop.
    ASSERT_EQ(
        process_testing::Run({ "xrandr", "-s", "800x600" }, { { "DISPLAY", server->Name() } }), 0);
    EXPECT_EQ(client->WaitForGeometry(window, large_expanded), large_expanded)
        << "the expanded bar never re-docked on the 800 x 600 screen";
    client->MovePointer(large_expanded.x + 7, large_expanded.y + 7);
    client->PressButton();
    client->ReleaseButton();
    EXPECT_EQ(client->WaitForGeometry(window, large_collapsed), large_collapsed)
        << "the bar never collapsed on the 800 x 600 screen";
    // The screen shrinks while the bar is collapsed; it has to stay collapsed and come to x = 625,
    // not expand to 556.
    ASSERT_EQ(
        process_testing::Run({ "xrandr", "-s", "640x480" }, { { "DISPLAY", server->Name() } }), 0);
    EXPECT_EQ(client->WaitForGeometry(window, small_collapsed), small_collapsed)
        << "the collapsed bar never re-docked on the 640 x 480 screen";
    Stop(bar);
}

enum class Ending { DeleteRequest, Terminated, ServerKilled };

struct EndingCase {
    const char* name;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* out)
{
    *out << c.name;
}

class BarEnd : public BarOnX, public ::testing::WithParamInterface<EndingCase> { };

TEST_P(BarEnd, EndsWithStatusZeroDeletingViewsBeforeUnloading)
{
    const EndingCase& c = GetParam();
    // The recorder module leaves a log of its own life beside its copy, which is read once the bar
    // has ended.
    BarFolder folder({ { "recorder.so", "a_recorder.so" }, { "sized_31x15.so", "b_31x15.so" } });
    pid_t bar = StartBar(folder, *server);
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    switch (c.ending) {
    case Ending::DeleteRequest:
        client->SendDeleteWindow(window);
        break;
    case Ending::Terminated:
        kill(bar, SIGTERM);
        break;
    case Ending::ServerKilled:
        // The test's own connection dies with the server, so from here on only the process and the
        // log file are used.
        server->Kill();
        break;
    }
    // A status of -1 is kept for the check below, while the bar that is still running is killed so
    // that it does not outlive the test.
    int status = WaitForExit(bar);
    if (status == -1) {
        kill(bar, SIGKILL);
        WaitForExit(bar);
    }
    EXPECT_EQ(status, 0) << c.name << ": the bar did not end with status 0 (-1: still running, "
                         << "128 + n: killed by signal n)";

    std::ifstream log(folder.Path() / "modules" / "a_recorder.so.log");
    std::vector<std::string> lines;
    // Only the first word of a line is kept. A line without a space stays whole, as find then
    // returns npos.
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(0, line.find(' ')));
    // The whole list is compared, so a missing, repeated or swapped step fails; a view deleted
    // after unloading would run code that is no longer mapped.
    EXPECT_EQ(lines, (std::vector<std::string> { "create", "view", "unloaded" }))
        << c.name << ": the module was not made, its view deleted, then its image unloaded";
}

INSTANTIATE_TEST_SUITE_P(X11, BarEnd,
    ::testing::Values(EndingCase { "WM_DELETE_WINDOW", Ending::DeleteRequest },
        EndingCase { "SIGTERM", Ending::Terminated },
        EndingCase { "the X server is killed", Ending::ServerKilled }),
    CaseName<EndingCase>);

TEST_F(BarOnX, MakesNoWakeUpsWhileIdle)
{
    BarFolder folder(two_modules);
    pid_t bar = StartBar(folder, *server);
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    Geometry docked { 556, 446, 84, 34 };
    // Mapping and docking wake the bar themselves, so they have to be over before the idle time is
    // measured.
    ASSERT_EQ(client->WaitForGeometry(window, docked), docked);
    EXPECT_EQ(WakeUpsWhileIdle(bar, 2000), "") << "the idle bar woke";
    Stop(bar);
}

} // namespace
