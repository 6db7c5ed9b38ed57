// Kit windows on Xvfb and Xvnc: placement, hints, pixels, input, closing and screen changes.
#include "KitFixture.h"
#include "tests/interface/FrameWatcher.h"

#include <nelk/screen.h>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace x11test;
using nelk::testing::PixelOf;

// One window frame as the kit takes it and the geometry the X server must report for it.
struct PlacementCase {
    const char* name;
    // Both edges belong to the frame, so a width is right minus left plus one: 585 to 639 is 55
    // pixels, and 456 to 479 is 24.
    NRect frame;
    Geometry expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const PlacementCase& c, std::ostream* out)
{
    *out << c.name;
}

class X11Placement : public KitOnX, public ::testing::WithParamInterface<PlacementCase> { };

// The kit runs inside the test process and is looked at from outside, through a second X
// connection (client) that reads geometry and properties back from the server. The window is
// therefore looked up by this process's own id.
TEST_P(X11Placement, MapsAtItsFrameAsADockWithoutDecorations)
{
    const PlacementCase& c = GetParam();
    ShownWindow shown(c.frame);
    shown.window->AddChild(new DrawnView(shown.window->Bounds(), nullptr, N_FOLLOW_ALL));
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    // An assertion, since every check below reads from this window id.
    ASSERT_NE(window, XCB_NONE) << c.name << ": the window was never mapped";
    EXPECT_EQ(client->WaitForGeometry(window, c.expected), c.expected)
        << c.name << ": the window is not exactly at its frame";

    // WM_CLASS is two strings, instance and class, each ended by a NUL. Joining std::string with
    // '\0' characters keeps the NULs inside the value, where a plain C string would end at the
    // first one.
    std::string name = program_invocation_short_name;
    EXPECT_EQ(client->PropertyText(window, "WM_CLASS"), name + '\0' + name + '\0');
    EXPECT_EQ(client->PropertyText(window, "_NET_WM_NAME"), name)
        << "a window without a title is named after the program";
    EXPECT_EQ(
        client->Property32(window, "_NET_WM_PID"), std::vector<uint32_t> { uint32_t(getpid()) });
    EXPECT_EQ(client->AtomNames(client->Property32(window, "WM_PROTOCOLS")),
        std::vector<std::string> { "WM_DELETE_WINDOW" });
    // The words of the Motif hints are flags, functions, decorations, input mode and status. Flag
    // 2 says that the decorations word counts, and that word is 0.
    EXPECT_EQ(
        client->Property32(window, "_MOTIF_WM_HINTS"), (std::vector<uint32_t> { 2, 0, 0, 0, 0 }))
        << "the window asks for no decorations";
    EXPECT_EQ(client->AtomNames(client->Property32(window, "_NET_WM_WINDOW_TYPE")),
        std::vector<std::string> { "_NET_WM_WINDOW_TYPE_DOCK" });
    // The names are compared as a list, so their order in the property matters as well as their
    // presence.
    EXPECT_EQ(client->AtomNames(client->Property32(window, "_NET_WM_STATE")),
        (std::vector<std::string> { "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE",
            "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" }));
    // In _NET_WM_DESKTOP all bits set stands for every desktop rather than for an index.
    EXPECT_EQ(client->Property32(window, "_NET_WM_DESKTOP"), std::vector<uint32_t> { 0xffffffff })
        << "the window is on every desktop";
    // The property is 18 words: the flags, then x, y, width, height, minimum width and height,
    // maximum width and height, then fields not checked here.
    std::vector<uint32_t> size_hints = client->Property32(window, "WM_NORMAL_HINTS");
    ASSERT_EQ(size_hints.size(), 18u) << "WM_NORMAL_HINTS is missing";
    // The ICCCM flags for a position given by the user (1) and by the program (4), a minimum size
    // (16) and a maximum size (32), together 53. Masking with them leaves other flags free to be
    // set or not.
    const uint32_t position_and_fixed_size = 1 | 4 | 16 | 32;
    EXPECT_EQ(size_hints[0] & position_and_fixed_size, position_and_fixed_size);
    // Words 1 to 8. A negative position wraps in the cast just as it does in the property: -20 is
    // compared as 4294967276.
    EXPECT_EQ(std::vector<uint32_t>(size_hints.begin() + 1, size_hints.begin() + 9),
        (std::vector<uint32_t> { uint32_t(c.expected.x), uint32_t(c.expected.y),
            uint32_t(c.expected.width), uint32_t(c.expected.height), uint32_t(c.expected.width),
            uint32_t(c.expected.height), uint32_t(c.expected.width), uint32_t(c.expected.height) }))
        << "position, size and min = max size";
}

// The last two cases reach over the edges of the screen and expect the frame unchanged, neither
// moved nor clipped: -20 to 29 stays 50 wide at x = -20.
INSTANTIATE_TEST_SUITE_P(X11, X11Placement,
    ::testing::Values(PlacementCase { "inside the screen, at its corner", NRect(585, 456, 639, 479),
                          { 585, 456, 55, 24 } },
        PlacementCase {
            "beyond the right and bottom edges", NRect(625, 446, 708, 489), { 625, 446, 84, 44 } },
        PlacementCase {
            "beyond the left and top edges", NRect(-20, -5, 29, 24), { -20, -5, 50, 30 } }),
    CaseName<PlacementCase>);

// A window with fills, lines, fractional coordinates and a picture button.
void BuildScene(NWindow* window)
{
    // Drawn over the gold view colour. The outline, the slanted line and the fractional rectangle
    // depend on how edges are rounded, which makes them useful for comparing two displays pixel by
    // pixel.
    auto* back = new DrawnView(
        window->Bounds(),
        [](NView* view) {
            view->SetHighColor(blue);
            view->StrokeRect(view->Bounds());
            view->SetHighColor(red);
            view->StrokeLine(NPoint(2, 2), NPoint(20, 12));
            view->FillRect(NRect(30.5, 3.2, 40.7, 9.6));
        },
        N_FOLLOW_ALL);
    back->SetViewColor(gold);
    window->AddChild(back);
    // The off picture fills the button's 10 by 10 pixels, while the on picture leaves a margin of
    // two pixels, so the two faces can't be taken for each other.
    NPicture off = Filled(NRect(0, 0, 9, 9), grey);
    NPicture on = Filled(NRect(2, 2, 7, 7), red);
    NMessage message('CLIK');
    back->AddChild(new NPictureButton(NRect(44, 14, 53, 23), nullptr, &off, &on, &message));
}

using X11Window = KitOnX;

TEST_F(X11Window, TitledWindowOnOneWorkspaceIsANormalWindowOnItsDesktop)
{
    // The last argument is a mask of workspaces. Bit 2 is the third workspace, which
    // _NET_WM_DESKTOP, counting from 0, calls 2.
    ShownWindow shown(new NWindow(NRect(40, 30, 99, 79), "Notes", N_TITLED_WINDOW, 0, 1u << 2));
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    EXPECT_EQ(client->PropertyText(window, "_NET_WM_NAME"), "Notes");
    EXPECT_EQ(client->AtomNames(client->Property32(window, "_NET_WM_WINDOW_TYPE")),
        std::vector<std::string> { "_NET_WM_WINDOW_TYPE_NORMAL" });
    EXPECT_EQ(client->Property32(window, "_MOTIF_WM_HINTS"), std::vector<uint32_t> {})
        << "a titled window leaves its decorations to the window manager";
    EXPECT_EQ(client->Property32(window, "_NET_WM_STATE"), std::vector<uint32_t> {})
        << "a titled window is neither sticky, above nor kept out of the taskbar";
    EXPECT_EQ(client->Property32(window, "_NET_WM_DESKTOP"), std::vector<uint32_t> { 2 })
        << "the window is on the desktop of its one workspace, the third";
    // WM_HINTS is nine words, with the flags first and the input field second, so word 1 tells
    // whether the window wants the focus.
    std::vector<uint32_t> wm_hints = client->Property32(window, "WM_HINTS");
    ASSERT_EQ(wm_hints.size(), 9u) << "WM_HINTS is missing";
    EXPECT_EQ(wm_hints[1], 1u) << "a titled window takes the keyboard focus";
    std::vector<uint32_t> size_hints = client->Property32(window, "WM_NORMAL_HINTS");
    ASSERT_EQ(size_hints.size(), 18u) << "WM_NORMAL_HINTS is missing";
    // Neither the minimum (16) nor the maximum (32) size flag may be set, since the two with equal
    // sizes are what pins a window's size.
    EXPECT_EQ(size_hints[0] & (16 | 32), 0u) << "a titled window has no fixed size";
}

// The scene is rendered by the offscreen display first, and its pixels become the expected picture
// for the X window. No colours are written down here, so a change in drawing that affects both
// displays alike does not fail this test.
TEST_F(X11Window, ShowsWhatTheOffscreenDisplayShows)
{
    const NRect frame(100, 100, 159, 129);
    // First the same window on the offscreen display, in this process.
    nelk::display::CloseDisplay();
    // The display is closed before the variable changes, so that the next window opens the kind of
    // display it names. Switching back below follows the same order.
    setenv("NELK_DISPLAY", "offscreen", 1);
    ASSERT_TRUE(nelk::testing::IsOffscreen());
    // Declared outside the block, because the pixels have to outlive the window and the display
    // they come from.
    nelk::testing::Image offscreen;
    {
        ShownWindow shown(frame);
        BuildScene(shown.window);
        shown.window->Show();
        ASSERT_TRUE(nelk::testing::WaitUntilIdle()) << "the offscreen window never settled";
        offscreen = nelk::testing::ReadWindow(shown.window);
    }
    // 100 to 159 is 60 pixels. An empty or wrongly sized picture stops here rather than becoming
    // the expected pixels of the X window.
    ASSERT_EQ(offscreen.width, 60);
    // The offscreen window went with the block above. What its end set off has to be finished
    // before the display is closed under it.
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    nelk::display::CloseDisplay();
    setenv("NELK_DISPLAY", "x11", 1);

    ShownWindow shown(frame);
    BuildScene(shown.window);
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    EXPECT_TRUE(client->WaitForPixels(window, { 0, 0, 60, 30 }, offscreen.pixels))
        << "the X window never showed the pixels of the offscreen rendering";
}

TEST_F(X11Window, MovesAndResizesBeforeTheFirstShowReachTheServerAsOneWindow)
{
    // As a bar lays itself out once for each module before it shows.
    ShownWindow shown(NRect(0, 0, 9, 9));
    // The last round, i = 10, resizes to 60 by 19 and moves to (90, 50). Sizes given to ResizeTo
    // are right minus left, so the server must report 61 by 20.
    for (int i = 1; i <= 10; i++) {
        shown.window->ResizeTo(float(10 + 5 * i), 19);
        shown.window->MoveTo(float(100 - i), 50);
    }
    // The calls before Show take no lock, unlike those on a window already shown, which has its
    // own thread running.
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    Geometry final { 90, 50, 61, 20 };
    EXPECT_EQ(client->WaitForGeometry(window, final), final);
    // Settling first gives a late configure time to arrive; counted at once, a surplus one could
    // be missed.
    ASSERT_TRUE(Settle());
    EXPECT_LE(client->CountConfigures(window), 1)
        << "the window was made at its last size and place, placed again once after the map";
    std::vector<uint32_t> size_hints = client->Property32(window, "WM_NORMAL_HINTS");
    ASSERT_EQ(size_hints.size(), 18u);
    // Word 3 is the width, after the flags, x and y.
    EXPECT_EQ(size_hints[3], 61u) << "its size hints were set once, at that size";
}

TEST_F(X11Window, MovesResizesHidesAndShowsWithoutNeedlessMaps)
{
    ShownWindow shown(NRect(10, 10, 39, 29));
    // Following every edge makes the view grow with the window, from 30 by 20 to 60 by 30. That is
    // why the whole new size can be expected in grey further down.
    auto* fill = new DrawnView(shown.window->Bounds(), nullptr, N_FOLLOW_ALL);
    fill->SetViewColor(grey);
    shown.window->AddChild(fill);
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";

    // The window's thread runs once it is shown, so changes from the test's thread are made under
    // the window's lock. Holding it over both calls also keeps that thread from acting between the
    // move and the resize.
    shown.window->Lock();
    shown.window->MoveTo(50, 60);
    shown.window->ResizeTo(59, 29);
    shown.window->Unlock();
    Geometry moved { 50, 60, 60, 30 };
    EXPECT_EQ(client->WaitForGeometry(window, moved), moved) << "move and resize never arrived";
    EXPECT_TRUE(client->WaitForPixels(window, { 0, 0, 60, 30 }, Solid(60 * 30, grey)))
        << "the resized window never showed its new size filled";
    std::vector<uint32_t> size_hints = client->Property32(window, "WM_NORMAL_HINTS");
    ASSERT_EQ(size_hints.size(), 18u);
    // Words 5 to 8 are the minimum and maximum sizes. If they kept the old 30 by 20, a window
    // manager could refuse the new size.
    EXPECT_EQ(std::vector<uint32_t>(size_hints.begin() + 5, size_hints.begin() + 9),
        (std::vector<uint32_t> { 60, 30, 60, 30 }))
        << "the fixed size follows the resize";
    ASSERT_TRUE(Settle());
    EXPECT_EQ(client->CountMaps(window), 1);
    EXPECT_EQ(client->CountUnmaps(window), 0) << "moving or resizing unmapped the window";

    shown.window->Lock();
    shown.window->Hide();
    shown.window->Unlock();
    EXPECT_TRUE(client->WaitForViewable(window, false)) << "a hidden window stays mapped";
    shown.window->Lock();
    shown.window->Show();
    shown.window->Unlock();
    // The same id must come back: hiding unmaps the X window and showing maps it again, without
    // making a new one.
    EXPECT_EQ(client->WaitForMappedWindow(getpid()), window) << "showing again never mapped it";
    ASSERT_TRUE(Settle());
    // The counts run from the window's creation: the first Show and this one make two maps, with
    // the Hide as the one unmap between them.
    EXPECT_EQ(client->CountMaps(window), 2);
    EXPECT_EQ(client->CountUnmaps(window), 1);
}

TEST_F(X11Window, IsToldOfItsMovesAndResizesOnceTheServerHasThem)
{
    using Notices = std::vector<std::string>;
    auto* watcher = new FrameWatcher(NRect(10, 10, 39, 29));
    ShownWindow shown(watcher);
    watcher->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    ASSERT_TRUE(Settle());
    // The notices are read once before the move, so that one caused by showing would be told apart
    // from those of the move and resize.
    EXPECT_EQ(watcher->Take(), Notices {}) << "showing is no move";

    watcher->Lock();
    watcher->MoveTo(50, 60);
    watcher->ResizeTo(59, 29);
    watcher->Unlock();
    Geometry moved { 50, 60, 60, 30 };
    EXPECT_EQ(client->WaitForGeometry(window, moved), moved) << "move and resize never arrived";
    ASSERT_TRUE(Settle());
    // The notices come in the order of the calls and in the kit's own measure: 59x29 here is the
    // 60 by 30 that the server reports.
    EXPECT_EQ(watcher->Take(), (Notices { "moved to 50,60", "resized to 59x29" }));
    EXPECT_FALSE(watcher->OffThread()) << "every notice came on the window's thread";
}

TEST_F(X11Window, RepaintsWhenUncoveredWithoutDrawingAgain)
{
    ShownWindow shown(NRect(200, 200, 239, 219));
    auto* fill = new DrawnView(shown.window->Bounds(), nullptr, N_FOLLOW_ALL);
    fill->SetViewColor(gold);
    shown.window->AddChild(fill);
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    ASSERT_TRUE(client->WaitForPixels(window, { 0, 0, 40, 20 }, Solid(40 * 20, gold)));
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    // Taken once the window is idle, so that the first drawing is already in the count and any
    // later increase comes from the expose.
    int draws = fill->draws;

    // A blue window of the test's own over part of it, then gone: the server leaves blue
    // behind (the kit's window has no background) and sends an expose.
    xcb_connection_t* c = client->Connection();
    xcb_window_t cover = xcb_generate_id(c);
    // xcb reads the values in the order of their mask bits, so the background pixel comes before
    // override-redirect. The mask cuts the pixel to its 24 colour bits, and override-redirect
    // keeps a window manager from placing the cover.
    uint32_t values[2] = { PixelOf(blue) & 0xffffff, 1 };
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, client->Root(), 190, 195, 30, 20, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, cover);
    // Syncing between the map and the destroy has the cover on the screen before it goes;
    // otherwise nothing might have been covered.
    client->Sync();
    xcb_destroy_window(c, cover);
    client->Sync();
    EXPECT_TRUE(client->WaitForPixels(window, { 0, 0, 40, 20 }, Solid(40 * 20, gold)))
        << "the uncovered part was never presented again";
    // The count is compared only after settling, so that a drawing still under way when the pixels
    // turned gold is counted too.
    EXPECT_TRUE(Settle());
    EXPECT_EQ(fill->draws, draws) << "an expose is answered from the framebuffer, not by drawing";
}

// Notes each exposure the window is told of, as its thread sees it.
class ExposureLog : public NMessageFilter {
public:
    ExposureLog()
        : NMessageFilter(N_WINDOW_EXPOSED)
    {
    }
    // Runs on the window's thread while the test waits on its own, so the list is changed and read
    // through the signal.
    filter_result Filter(NMessage* message, NHandler**) override
    {
        NRect area;
        message->FindRect("area", &area);
        signal.Update([&] { areas.push_back(area); });
        // The message goes on to the window, which still has to answer the exposure; the filter
        // only listens.
        return N_DISPATCH_MESSAGE;
    }
    Signal signal;
    std::vector<NRect> areas;
};

TEST_F(X11Window, TheFirstExposureAfterTheMapIsNotPresentedAgain)
{
    ShownWindow shown(NRect(200, 200, 239, 219));
    ExposureLog log;
    // Added before Show, so that an exposure from the map itself would be in the log and would
    // come first.
    shown.window->AddCommonFilter(&log);
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";

    // A window of the test's own over a corner of it, then gone: an exposure of that corner,
    // which the server sends after the one it made at the map.
    xcb_connection_t* c = client->Connection();
    xcb_window_t cover = xcb_generate_id(c);
    uint32_t values[2] = { PixelOf(blue) & 0xffffff, 1 };
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, client->Root(), 190, 195, 30, 20, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, cover);
    client->Sync();
    xcb_destroy_window(c, cover);
    client->Sync();
    ASSERT_TRUE(log.signal.WaitFor([&] { return !log.areas.empty(); }))
        << "the uncovered corner was never exposed";
    NRect first;
    log.signal.Update([&] { first = log.areas.front(); });
    // The cover reaches from (190, 195) to (219, 214) on the screen. Less the window's corner at
    // (200, 200), the part inside it is (0, 0) to (19, 14). An exposure from the map would have
    // been the full (0, 0) to (39, 19).
    EXPECT_EQ(first, NRect(0, 0, 19, 14))
        << "the first exposure the window heard of is the corner's: the whole window was "
           "shown once, when it was mapped";
    shown.window->Lock();
    // The log is a local declared after the window and so is destroyed before it. It has to be off
    // the window by then, and the lock keeps the window's thread from using it meanwhile.
    shown.window->RemoveCommonFilter(&log);
    shown.window->Unlock();
}

// Whether a socket of this process other than the one given holds 32 KiB that its peer has not
// read: the kit's connection to a server that reads nothing, with the kit's writes blocked (on
// this machine Linux stops a writer of small requests at some 65 KiB).
bool AnotherSocketIsFull(int except)
{
    bool full = false;
    DIR* folder = opendir("/proc/self/fd");
    // If the folder could not be opened, the loop ends at once and the answer is false.
    while (dirent* entry = folder ? readdir(folder) : nullptr) {
        int fd = std::atoi(entry->d_name);
        int type = 0, queued = 0;
        socklen_t length = sizeof type;
        // The entries "." and ".." would read as descriptor 0 in atoi, so they are skipped by
        // name. Asking for SO_TYPE fails on anything but a socket, which sorts out files and
        // pipes, and SIOCOUTQ then gives the bytes still in the send queue.
        if (entry->d_name[0] == '.' || fd == except || fd == dirfd(folder)
            || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0
            || ioctl(fd, SIOCOUTQ, &queued) != 0)
            continue;
        // The loop goes on after a hit instead of returning, so that the folder is closed in one
        // place.
        full = full || queued >= 32 * 1024;
    }
    if (folder)
        closedir(folder);
    return full;
}

// The server stops while a thread of the program resizes and repaints the window as fast as it
// can: the kit's writes block once the connection is full, and go on once the server does.
TEST_F(X11Window, AServerThatStopsReadingCostsALatePictureNotTheWindow)
{
    ShownWindow shown(NRect(300, 300, 499, 329));
    auto* fill = new DrawnView(shown.window->Bounds(), nullptr, N_FOLLOW_ALL);
    fill->SetViewColor(grey);
    shown.window->AddChild(fill);
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";

    // A stopped process keeps its sockets open, so the kit sees no error, only a connection that
    // nobody reads.
    ASSERT_EQ(kill(server->Pid(), SIGSTOP), 0);
    Signal resized;
    bool done = false;
    // The resizes need a thread of their own, because they may block until the server goes on, and
    // it is this thread that lets it.
    std::thread resizer([&] {
        for (int i = 0; i < 3000; i++) {
            shown.window->Lock();
            // The widths run from 151 to 200 pixels and the colours alternate, so each round
            // changes both the size and the picture.
            shown.window->ResizeTo(float(150 + i % 50), 29);
            fill->SetViewColor(i % 2 ? red : blue);
            shown.window->Unlock();
        }
        shown.window->Lock();
        // This size and gold occur nowhere in the loop. Finding 220 by 30 pixels of gold later
        // proves that the newest state arrived and not one from a round before.
        shown.window->ResizeTo(219, 29);
        fill->SetViewColor(gold);
        shown.window->Unlock();
        resized.Update([&] { done = true; });
    });
    // The test's own connection leads to the same stopped server and is left out, so that only the
    // kit's can count as full.
    int own = xcb_get_file_descriptor(client->Connection());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool full = false;
    while (!(full = AnotherSocketIsFull(own)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Only an expectation: returning here would leave the server stopped and destroy a thread that
    // is still joinable, which ends the whole program.
    EXPECT_TRUE(full) << "the kit's connection to the stopped server never filled";
    ASSERT_EQ(kill(server->Pid(), SIGCONT), 0);
    bool ended = resized.WaitFor([&] { return done; });
    resizer.join();
    // Asserted after the join, as an early return with the thread still joinable would call
    // std::terminate.
    ASSERT_TRUE(ended) << "the resizes never ended once the server went on";

    Geometry final { 300, 300, 220, 30 };
    EXPECT_EQ(client->WaitForGeometry(window, final), final)
        << "the window never took its newest size";
    EXPECT_TRUE(client->WaitForPixels(window, { 0, 0, 220, 30 }, Solid(220 * 30, gold)))
        << "the window never showed its newest colour";
}

struct ChangedCase {
    const char* name;
    std::vector<int> changed; // of three views of 20 x 10 side by side
    // The pixels and the number of presents expected for one round of changes; each view is 20 by
    // 10, or 200 pixels.
    uint64_t pixels;
    uint64_t presents;
};

void PrintTo(const ChangedCase& c, std::ostream* out)
{
    *out << c.name;
}

class X11Changes : public KitOnX, public ::testing::WithParamInterface<ChangedCase> { };

TEST_P(X11Changes, PresentOnlyWhatChangedAreaByArea)
{
    const ChangedCase& c = GetParam();
    ShownWindow shown(NRect(100, 100, 159, 109));
    std::vector<DrawnView*> views;
    for (int i = 0; i < 3; i++) {
        views.push_back(new DrawnView(NRect(float(20 * i), 0, float(20 * i + 19), 9), nullptr));
        views.back()->SetViewColor(grey);
        shown.window->AddChild(views.back());
    }
    shown.window->Show();
    ASSERT_NE(client->WaitForMappedWindow(getpid()), XCB_NONE) << "the window was never mapped";
    // The first painting must be over before the counters are read, or its pixels would fall into
    // the difference.
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());

    nelk::display::DisplayCounts before = nelk::display::Display()->Counts();
    // One lock over all the calls keeps the window's thread from repainting between them, which
    // would present neighbours one by one.
    shown.window->Lock();
    for (int index : c.changed)
        views[size_t(index)]->Invalidate();
    shown.window->Unlock();
    ASSERT_TRUE(Settle());
    nelk::display::DisplayCounts after = nelk::display::Display()->Counts();
    // The counters run on over the life of the display, so only the difference belongs to this
    // case.
    EXPECT_EQ(after.pixels_sent - before.pixels_sent, c.pixels) << c.name;
    EXPECT_EQ(after.presents - before.presents, c.presents) << c.name;
}

// The two ends tell separate areas from a bounding box: a box around views 0 and 2 would send 600
// pixels in one present, not 400 in two. Neighbours share an edge and must be joined, giving 400
// pixels in one.
INSTANTIATE_TEST_SUITE_P(X11, X11Changes,
    ::testing::Values(ChangedCase { "one view alone", { 1 }, 200, 1 },
        ChangedCase { "the two at the ends, apart, without the one between", { 0, 2 }, 400, 2 },
        ChangedCase { "two neighbours as one area", { 0, 1 }, 400, 1 },
        ChangedCase { "all three as one area", { 0, 1, 2 }, 600, 1 }),
    CaseName<ChangedCase>);

// The target of the button's message and the view that holds the button. It counts clicks on the
// window's thread for the test to wait on.
class Inbox : public NView {
public:
    explicit Inbox(NRect frame)
        : NView(frame, nullptr, N_FOLLOW_ALL, 0)
    {
        SetViewColor(gold);
    }
    void MessageReceived(NMessage* message) override
    {
        if (message->what == 'CLIK')
            signal.Update([&] { clicks++; });
    }
    Signal signal;
    int clicks = 0;
};

using X11Input = KitOnX;

TEST_F(X11Input, PictureButtonShowsItsFaceWhileHeldAndSendsOneMessage)
{
    // The window at (200, 150); the button at (10, 10) to (19, 19) in it.
    ShownWindow shown(NRect(200, 150, 239, 189));
    auto* inbox = new Inbox(shown.window->Bounds());
    NPicture off = Filled(NRect(0, 0, 9, 9), red);
    NPicture on = Filled(NRect(0, 0, 9, 9), blue);
    NMessage message('CLIK');
    auto* button = new NPictureButton(NRect(10, 10, 19, 19), nullptr, &off, &on, &message);
    button->SetTarget(inbox);
    inbox->AddChild(button);
    shown.window->AddChild(inbox);
    shown.window->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    const Geometry face { 10, 10, 10, 10 };
    // The button must be on the screen before it is pressed; this also makes sure that red below
    // means a change back.
    ASSERT_TRUE(client->WaitForPixels(window, face, Solid(100, red)))
        << "the button never showed its off picture";

    // Less the window's (200, 150) this is (15, 15), inside the button's (10, 10) to (19, 19).
    client->MovePointer(215, 165);
    client->PressButton();
    EXPECT_TRUE(client->WaitForPixels(window, face, Solid(100, blue)))
        << "pressing and holding never showed the on picture";
    client->ReleaseButton();
    EXPECT_TRUE(client->WaitForPixels(window, face, Solid(100, red)))
        << "releasing never brought the off picture back";
    // Waiting for at least one click and comparing with exactly one after settling catches a
    // second message that comes late. A wait for exactly one could end before it.
    EXPECT_TRUE(inbox->signal.WaitFor([&] { return inbox->clicks >= 1; }))
        << "the click never delivered the button's message";
    EXPECT_TRUE(Settle());
    std::lock_guard lock(inbox->signal.mutex);
    EXPECT_EQ(inbox->clicks, 1) << "one click delivers one message";
}

class PointerLog : public NView {
public:
    explicit PointerLog(NRect frame)
        : NView(frame, nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, 0)
    {
    }
    void MouseDown(NPoint where) override { Add('D', where); }
    void MouseMoved(NPoint where, uint32, const NMessage*) override { Add('M', where); }
    void MouseUp(NPoint where) override { Add('U', where); }
    void Add(char kind, NPoint where)
    {
        signal.Update([&] { events.push_back({ kind, where }); });
    }
    // Takes no lock of its own, as the tests call it from within the condition of a WaitFor on the
    // same signal.
    bool Has(char kind, NPoint where)
    {
        for (auto& event : events)
            if (event.first == kind && event.second == where)
                return true;
        return false;
    }
    Signal signal;
    std::vector<std::pair<char, NPoint>> events;
};

TEST_F(X11Input, PressedViewGetsThePointerInItsOwnCoordinatesUntilRelease)
{
    // The window at (300, 200), the view at (5, 5) in it.
    ShownWindow shown(NRect(300, 200, 349, 239));
    auto* log = new PointerLog(NRect(5, 5, 24, 24));
    shown.window->AddChild(log);
    shown.window->Show();
    ASSERT_NE(client->WaitForMappedWindow(getpid()), XCB_NONE) << "the window was never mapped";
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());

    // Less the window's (300, 200) and the view's (5, 5), this is (5, 7) in the view.
    client->MovePointer(310, 212);
    client->PressButton();
    EXPECT_TRUE(log->signal.WaitFor([&] { return log->Has('D', NPoint(5, 7)); }))
        << "the press never reached the view at (5, 7) in its coordinates";
    // Outside the view and the window: the view that got the press still hears of it.
    client->MovePointer(360, 250);
    // The pointer is at (360, 250), past the window's last pixel at (349, 239). The view's origin
    // on the screen is (305, 205), which makes (55, 45): coordinates are neither clipped to the
    // view nor to the window.
    EXPECT_TRUE(log->signal.WaitFor([&] { return log->Has('M', NPoint(55, 45)); }))
        << "motion outside the window never reached the pressed view";
    client->ReleaseButton();
    EXPECT_TRUE(log->signal.WaitFor([&] { return log->Has('U', NPoint(55, 45)); }))
        << "the release outside the window never reached the pressed view";
    EXPECT_TRUE(Settle());
    std::lock_guard lock(log->signal.mutex);
    // With the button up, the pointer still outside no longer belongs to the view, so a motion
    // after the release would be wrong.
    EXPECT_EQ(log->events.back().first, 'U') << "nothing follows the release";
}

class TransitLog : public NView {
public:
    explicit TransitLog(NRect frame)
        : NView(frame, nullptr, N_FOLLOW_LEFT | N_FOLLOW_TOP, 0)
    {
    }
    void MouseDown(NPoint) override { Add('D'); }
    void MouseUp(NPoint) override { Add('U'); }
    void MouseMoved(NPoint where, uint32 transit, const NMessage*) override
    {
        // Indexed by the transit value, so the letters have to stand in the order of the kit's
        // constants. A value past the fourth is logged as '?' and makes the comparison fail.
        const char codes[] = { 'e', 'i', 'x', 'o' }; // entered, inside, exited, outside
        Add(transit < 4 ? codes[transit] : '?');
        // The place is noted in a second step after the letter, so a test that wants it waits for
        // exited_at and not for the 'x'.
        if (transit == N_EXITED_VIEW)
            signal.Update([&] { exited_at.push_back(where); });
    }
    void Add(char code)
    {
        signal.Update([&] { events += code; });
    }
    // The events so far without repeats of "inside" and "outside", which depend on how many
    // motions the server reports.
    std::string Transits()
    {
        std::lock_guard lock(signal.mutex);
        std::string transits;
        for (char code : events) {
            // Only runs of 'i' or 'o' shrink to one letter: "eiixooU" becomes "eixoU". A doubled
            // 'e', 'x', 'D' or 'U' stays and fails the test.
            if (transits.empty() || transits.back() != code || (code != 'i' && code != 'o'))
                transits += code;
        }
        return transits;
    }
    Signal signal;
    std::string events;
    std::vector<NPoint> exited_at;
};

TEST_F(X11Input, PointerLeavingTheWindowIsAnExitForTheViewItWasOver)
{
    // The window at (100, 100), 40 x 30; the view covers it.
    ShownWindow shown(NRect(100, 100, 139, 129));
    auto* log = new TransitLog(shown.window->Bounds());
    shown.window->AddChild(log);
    shown.window->Show();
    ASSERT_NE(client->WaitForMappedWindow(getpid()), XCB_NONE) << "the window was never mapped";
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());

    client->MovePointer(110, 110);
    ASSERT_TRUE(log->signal.WaitFor([&] { return log->events.find('e') != std::string::npos; }))
        << "the pointer entering the window never reached the view";
    // Waiting for the entry first keeps the two moves apart. Less the window's (100, 100), the
    // place is (200, 150), which is what the exit must carry although it lies outside the view.
    client->MovePointer(300, 250);
    EXPECT_TRUE(log->signal.WaitFor([&] { return !log->exited_at.empty(); }))
        << "the pointer leaving the window never told the view it exited";
    {
        std::lock_guard lock(log->signal.mutex);
        if (!log->exited_at.empty()) {
            EXPECT_EQ(log->exited_at[0], NPoint(200, 150)) << "the exit is where the pointer went";
        }
    }

    // Pressed: the view that holds the pointer hears that it left, then of it outside.
    client->MovePointer(120, 120);
    client->PressButton();
    client->MovePointer(300, 250);
    client->ReleaseButton();
    // Taking the last letter needs a log that is not empty, which the wait for the first 'e' has
    // made sure of.
    EXPECT_TRUE(log->signal.WaitFor([&] { return log->events.back() == 'U'; }))
        << "the release outside the window never reached the pressed view";
    EXPECT_TRUE(Settle());
    // The first visit gives "ex" with no button down. The second gives "e", the press "D", the
    // held pointer's way out "x" and then "o", and the release "U". Without the press there is no
    // 'o' after the exit.
    EXPECT_EQ(log->Transits(), "exeDxoU") << "e: entered, i: inside, x: exited, o: outside, "
                                             "D and U: the press and the release";
}

class CloseWatcher : public NWindow {
public:
    CloseWatcher()
        : NWindow(NRect(10, 10, 29, 29), nullptr, N_BORDERED_WINDOW, 0)
    {
    }
    bool QuitRequested() override
    {
        signal.Update([&] { asked++; });
        // Refusing keeps the window open, so that it can be asked again and again.
        return false;
    }
    Signal signal;
    int asked = 0;
};

TEST_F(X11Window, DeleteWindowRequestAsksQuitRequested)
{
    auto* watcher = new CloseWatcher;
    ShownWindow shown(watcher);
    watcher->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    client->SendDeleteWindow(window);
    EXPECT_TRUE(watcher->signal.WaitFor([&] { return watcher->asked == 1; }))
        << "WM_DELETE_WINDOW never reached QuitRequested";
    EXPECT_TRUE(Settle());
    // Checked after settling, so that a window closing late would be noticed.
    EXPECT_TRUE(client->IsViewable(window)) << "a window that refuses to close stays";
}

// What the negative checks stand on: once Sync returns, what the server sent the kit before is
// in the window's queue, so that nothing that would have come is still on its way.
TEST_F(X11Window, SyncReturnsOnceWhatTheServerSentIsQueued)
{
    auto* watcher = new CloseWatcher;
    ShownWindow shown(watcher);
    watcher->Show();
    xcb_window_t window = client->WaitForMappedWindow(getpid());
    ASSERT_NE(window, XCB_NONE) << "the window was never mapped";
    // Repeated because an event still on its way would show only now and then. The exact count in
    // each round finds both a late request and a doubled one.
    for (int round = 1; round <= 20; round++) {
        client->SendDeleteWindow(window);
        // The order matters: the client's sync has the server handle the request, the display's
        // sync then brings what the server sent into the kit, and waiting for idle lets the
        // window's thread handle it.
        client->Sync();
        ASSERT_TRUE(nelk::display::Display()->Sync(wait_ms)) << "the server never answered";
        ASSERT_TRUE(nelk::testing::WaitUntilIdle());
        std::lock_guard lock(watcher->signal.mutex);
        ASSERT_EQ(watcher->asked, round) << "a request the server had sent was still on its way";
    }
}

class ScreenWatcher : public NWindow {
public:
    ScreenWatcher()
        : NWindow(NRect(10, 10, 29, 29), nullptr, N_BORDERED_WINDOW, 0)
    {
    }
    void ScreenChanged(NRect frame, color_space) override
    {
        signal.Update([&] { frames.push_back(frame); });
    }
    Signal signal;
    std::vector<NRect> frames;
};

class X11Screen : public KitOnX {
protected:
    // GoogleTest runs the constructor before SetUp, so these values are in place by the time SetUp
    // runs.
    X11Screen()
    {
        // Xvfb cannot change its size while it runs; Xvnc can.
        kind = XServer::Kind::Xvnc;
        width = 800;
        height = 600;
    }
};

TEST_F(X11Screen, SizeChangeGivesOneScreenChangedWithTheNewFrame)
{
    EXPECT_EQ(NScreen(N_MAIN_SCREEN_ID).Frame(), NRect(0, 0, 799, 599));
    auto* watcher = new ScreenWatcher;
    ShownWindow shown(watcher);
    watcher->Show();
    ASSERT_NE(client->WaitForMappedWindow(getpid()), XCB_NONE) << "the window was never mapped";

    struct Step {
        const char* size;
        NRect frame;
    };
    // Smaller and then back to the first size, so both shrinking and growing are covered and each
    // step is a real change.
    for (Step step :
        { Step { "640x480", NRect(0, 0, 639, 479) }, Step { "800x600", NRect(0, 0, 799, 599) } }) {
        size_t before;
        {
            std::lock_guard lock(watcher->signal.mutex);
            // Counting from here keeps the notices of an earlier step out of this one's result.
            before = watcher->frames.size();
        }
        // Run as a program of its own against the test's server, so the kit learns of the change
        // only from the server.
        ASSERT_EQ(
            process_testing::Run({ "xrandr", "-s", step.size }, { { "DISPLAY", server->Name() } }),
            0)
            << "xrandr could not set " << step.size;
        EXPECT_TRUE(watcher->signal.WaitFor([&] { return watcher->frames.size() > before; }))
            << "the change to " << step.size << " never reached ScreenChanged";
        EXPECT_TRUE(Settle());
        std::lock_guard lock(watcher->signal.mutex);
        EXPECT_EQ(watcher->frames.size(), before + 1)
            << "one change of the screen gives one ScreenChanged";
        // The wait above is only an expectation, so the entry may be absent and the index has to
        // be checked.
        if (watcher->frames.size() > before) {
            EXPECT_EQ(watcher->frames[before], step.frame);
        }
        EXPECT_EQ(NScreen(N_MAIN_SCREEN_ID).Frame(), step.frame)
            << "the screen's frame is the new one when the window hears of it";
    }
}

} // namespace
