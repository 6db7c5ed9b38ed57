// The Wayland display against the in-test compositor: what ends a kit program, which display
// the kit chooses, presents while the compositor holds both buffers, and outputs that go.
#include "Compositor.h"
#include "FakeCompositor.h"
#include "display/backend.h"
#include "tests/support/PointerLog.h"
#include "x11/XServer.h"

#include <nelk/interface.h>
#include <nelk/testing/offscreen.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

namespace {

using namespace wltest;

enum class Ending { Closed, ProtocolError, ClientCut };

struct EndingCase {
    const char* name;
    Ending ending;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EndingCase. Without it a failing case is printed as the raw bytes of the struct.
void PrintTo(const EndingCase& c, std::ostream* out)
{
    *out << c.name;
}

class WaylandProcessEnd : public ::testing::TestWithParam<EndingCase> { };

// The kit runs here in a child process, because what is checked is the exit status of a whole
// program. Each case goes the same way: wait until the probe has shown something, end its session
// from the compositor's side, then collect the status.
TEST_P(WaylandProcessEnd, EndsWithStatusZero)
{
    const EndingCase& c = GetParam();
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.IsRunning()) << "the test's compositor could not listen";
    // The probe is told to use Wayland and gets an empty DISPLAY, so that a window on the X server
    // of the machine that runs the tests cannot stand in for one on the compositor.
    pid_t probe = Spawn({ WAYLAND_PROBE },
        { { "WAYLAND_DISPLAY", compositor.Socket() }, { "NELK_DISPLAY", "wayland" },
            { "DISPLAY", "" } });
    // The ending must not come before the probe has its layer surface. SendClosed goes through the
    // surfaces that exist and PostError does nothing without one, so an earlier call would leave
    // the probe running and the case would fail for the wrong reason.
    ASSERT_TRUE(compositor.WaitFor([](const FakeSeen& seen) {
        return seen.commits_with_buffer > 0;
    })) << "the probe never committed a buffer to its layer surface";
    switch (c.ending) {
    case Ending::Closed:
        compositor.SendClosed();
        // This case alone has a step to watch before the exit: the quit has to reach the
        // compositor as the end of the layer surface. The other two lose the connection, and for
        // them the status is all there is to check.
        EXPECT_TRUE(compositor.WaitFor([](const FakeSeen& seen) {
            return seen.layer_surfaces_destroyed > 0;
        })) << "the window asked to quit by the closed event never let its layer surface go";
        break;
    case Ending::ProtocolError:
        compositor.PostError();
        break;
    case Ending::ClientCut:
        compositor.CutClients();
        break;
    }
    int status = WaitForExit(probe);
    // A probe that outlived the bound is killed and then waited for again, so that neither a
    // running program nor a zombie is left to the next case. The status keeps its -1, so the check
    // after this still fails and says why.
    if (status == -1) {
        kill(probe, SIGKILL);
        WaitForExit(probe);
    }
    EXPECT_EQ(status, 0) << c.name << ": the program did not end with status 0 (-1: still running,"
                         << " 128 + n: killed by signal n)";
}

// The last argument makes each test's name out of its case. GoogleTest wants such names unique and
// made of letters, digits and underscores, which the sentences used here are not as they stand.
INSTANTIATE_TEST_SUITE_P(Wayland, WaylandProcessEnd,
    ::testing::Values(EndingCase { "the layer surface is closed", Ending::Closed },
        EndingCase { "the compositor posts a protocol error", Ending::ProtocolError },
        EndingCase { "the compositor cuts the connection", Ending::ClientCut }),
    CaseName<EndingCase>);

// What answers on WAYLAND_DISPLAY.
enum class Peer { LayerShell, NoLayerShell, Silent, Nothing };

// One row of settings and what the kit must make of them. by_name is looked at only when the peer
// is a FakeCompositor; with the silent peer or with nothing listening it has no effect.
struct ChoiceCase {
    const char* name;
    const char* nelk_display; // null: unset
    Peer peer;
    bool by_name; // WAYLAND_DISPLAY is the socket's name under XDG_RUNTIME_DIR
    const char* chosen; // null: no display
    bool x_server = false; // DISPLAY names a running Xvfb; else it is unset
};

void PrintTo(const ChoiceCase& c, std::ostream* out)
{
    *out << c.name;
}

// A socket that takes connections and never says a word.
class SilentPeer {
public:
    // The kernel completes a connection to a listening Unix socket without any accept call. A
    // client therefore connects, writes its first requests into the socket's buffer and waits for
    // a reply that does not come, which is the state the test is after.
    SilentPeer()
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "lintra-silent-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        folder = pattern;
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most one byte less than the path's room is copied, so the
        // path always ends in a null byte, even if it had to be cut.
        std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(fd, 4) != 0)
            folder.clear();
    }
    ~SilentPeer()
    {
        // Closing the descriptor does not remove the file that bind made in the folder, so the
        // folder is removed with its contents afterwards. The overload with an error code is taken
        // because a destructor must not throw.
        if (fd >= 0)
            close(fd);
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    // The path is absolute, and libwayland takes such a WAYLAND_DISPLAY as it stands, without
    // looking at XDG_RUNTIME_DIR.
    std::string Socket() const { return folder + "/wayland-silent"; }

private:
    std::string folder;
    int fd = -1;
};

class DisplayChoice : public ::testing::TestWithParam<ChoiceCase> { };

// The peer and the environment have to be ready before Display is called, since that call makes
// the choice. Only the result, its name and the time it took are checked; no window is opened.
TEST_P(DisplayChoice, FollowsTheSettingsAndWhatAnswers)
{
    const ChoiceCase& c = GetParam();
    // Both peers are declared out here, not in the branches that make them, because they must
    // still be listening when the display is opened and until it is closed.
    std::unique_ptr<FakeCompositor> compositor;
    std::unique_ptr<SilentPeer> silent;
    // Peer::Nothing keeps this path. No file is there, so a connection fails at once instead of
    // waiting for an answer.
    std::string socket = "/nonexistent/wayland-0";
    if (c.peer == Peer::LayerShell || c.peer == Peer::NoLayerShell) {
        FakeOptions options;
        options.layer_shell = c.peer == Peer::LayerShell;
        compositor = std::make_unique<FakeCompositor>(options);
        ASSERT_TRUE(compositor->IsRunning());
        socket = compositor->Socket();
        // Here the variable gets only the last part of the path, and the client has to join it to
        // XDG_RUNTIME_DIR itself. The folder must be the one the compositor made, or the name
        // leads nowhere.
        if (c.by_name) {
            setenv("XDG_RUNTIME_DIR", compositor->Folder().c_str(), 1);
            socket = compositor->SocketName();
        }
    } else if (c.peer == Peer::Silent) {
        silent = std::make_unique<SilentPeer>();
        socket = silent->Socket();
    }
    std::unique_ptr<x11test::XServer> x_server;
    if (c.x_server) {
        x_server = std::make_unique<x11test::XServer>(x11test::XServer::Kind::Xvfb, 320, 240);
        ASSERT_TRUE(x_server->IsRunning()) << x_server->Error();
        setenv("DISPLAY", x_server->Name().c_str(), 1);
    } else {
        // A DISPLAY inherited from the session that runs the tests would give the kit an X server
        // to go on to, and the cases that expect no display would depend on the machine.
        unsetenv("DISPLAY");
    }
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    if (c.nelk_display)
        setenv("NELK_DISPLAY", c.nelk_display, 1);
    else
        unsetenv("NELK_DISPLAY");
    // The clock starts after the peers are up, so that the time an Xvfb needs to start is not
    // counted against the kit's choice.
    auto started = std::chrono::steady_clock::now();
    nelk::display::Backend* display = nelk::display::Display();
    auto took = std::chrono::steady_clock::now() - started;
    if (c.chosen) {
        // This one has to be an ASSERT, since the next line calls through the pointer. In the
        // other branch the name is read only when the check has failed, which means that there is
        // a display to ask.
        ASSERT_TRUE(display) << c.name << ": no display";
        EXPECT_STREQ(display->Name(), c.chosen) << c.name;
    } else {
        EXPECT_FALSE(display) << c.name << ": the kit opened " << display->Name();
    }
    // This matters most for the silent peer: a null result alone would not show that the kit gives
    // up in bounded time.
    EXPECT_LT(took, std::chrono::milliseconds(wait_ms)) << c.name << ": the choice hung";
    // The cases may share one process, and each has its own settings, so the display is closed for
    // the next one to choose afresh.
    nelk::display::CloseDisplay();
}

// Some rows differ in one setting to pin one rule. With an Xvfb running and no layer shell, an
// unset NELK_DISPLAY must give x11, while the value wayland must give no display at all.
INSTANTIATE_TEST_SUITE_P(Wayland, DisplayChoice,
    ::testing::Values(ChoiceCase { "a compositor with the layer shell is used by itself", nullptr,
                          Peer::LayerShell, false, "wayland" },
        ChoiceCase {
            "also when named under XDG_RUNTIME_DIR", nullptr, Peer::LayerShell, true, "wayland" },
        ChoiceCase {
            "NELK_DISPLAY=wayland takes it", "wayland", Peer::LayerShell, false, "wayland" },
        ChoiceCase { "NELK_DISPLAY=offscreen wins over it", "offscreen", Peer::LayerShell, false,
            "offscreen" },
        ChoiceCase { "without the layer shell the kit goes on to an X server that answers", nullptr,
            Peer::NoLayerShell, false, "x11", true },
        ChoiceCase { "without the layer shell and without DISPLAY there is no display", nullptr,
            Peer::NoLayerShell, false, nullptr },
        ChoiceCase { "NELK_DISPLAY=wayland does not go on to X11", "wayland", Peer::NoLayerShell,
            false, nullptr, true },
        ChoiceCase { "NELK_DISPLAY=wayland without the layer shell is no display", "wayland",
            Peer::NoLayerShell, false, nullptr },
        ChoiceCase { "NELK_DISPLAY=wayland and nothing listening is no display", "wayland",
            Peer::Nothing, false, nullptr },
        ChoiceCase { "a compositor that never answers is no display, after a bound", "wayland",
            Peer::Silent, false, nullptr }),
    CaseName<ChoiceCase>);

// It draws nothing of its own, so its view colour is all the test paints. One pixel is then enough
// to tell which frame the compositor was given.
class SwatchView : public NView {
public:
    explicit SwatchView(NRect frame)
        : NView(frame, nullptr, N_FOLLOW_ALL, N_WILL_DRAW)
    {
    }
};

// The kit's buffers are destroyed right after their commit, so that the compositor has none
// to release (and the reader no release to wake for): the one the compositor shows must then
// never be written again while it shows it.
TEST(WaylandBuffers, APresentNeverWritesTheBufferTheCompositorShows)
{
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.IsRunning());
    setenv("WAYLAND_DISPLAY", compositor.Socket().c_str(), 1);
    setenv("NELK_DISPLAY", "wayland", 1);
    nelk::display::Backend* display = nelk::display::Display();
    ASSERT_TRUE(display && std::strcmp(display->Name(), "wayland") == 0);

    constexpr rgb_color red = { 255, 0, 0, 255 }, blue = { 0, 0, 255, 255 },
                        green = { 0, 255, 0, 255 };
    // The edges of a rectangle are inclusive: 600 to 639 is 40 pixels wide, and 440 to 479 is 40
    // high. The window thus ends exactly at the corner of the compositor's first output, 640 by
    // 480.
    auto* window = new NWindow(NRect(600, 440, 639, 479), nullptr, N_BORDERED_WINDOW, 0);
    auto* swatch = new SwatchView(window->Bounds());
    swatch->SetViewColor(red);
    window->AddChild(swatch);
    window->Show();
    // Both halves are needed. Blue and green come twice in this test, so the colour alone could be
    // an older frame's, and the count alone could be met by a commit that still has the old
    // colour. The count is a minimum, because an extra commit does no harm.
    auto shows = [&](rgb_color color, int commits) {
        return compositor.WaitFor([&](const FakeSeen& seen) {
            return seen.commits_with_buffer >= commits
                && seen.last_pixel == nelk::testing::PixelOf(color);
        });
    };
    ASSERT_TRUE(shows(red, 1)) << "the first frame never came";
    // Size and colour change under one hold of the window's lock, so that the window cannot draw
    // in between and commit the new size with the old colour.
    auto paint = [&](rgb_color color, float width) {
        ASSERT_TRUE(window->Lock());
        window->ResizeTo(width, 39);
        swatch->SetViewColor(color);
        swatch->Invalidate();
        window->Unlock();
    };
    // Each colour goes into the buffer that is not shown, at the same size and at new ones.
    const rgb_color colors[] = { blue, green, red, blue, green };
    // Each width goes with the colour at the same index and is one less than the pixels it gives:
    // 40, 40, 60, 60 and 30. The repeats make the kit reuse a size, the changes make it lay out
    // its buffers anew.
    const float widths[] = { 39, 39, 59, 59, 29 };
    // The red frame was the first commit, so step i waits for commit i + 2: blue at i = 0 is the
    // second and green at i = 4 is the sixth. Waiting inside the loop keeps two colours from being
    // merged into one frame.
    for (int i = 0; i < 5; i++) {
        paint(colors[i], widths[i]);
        EXPECT_TRUE(shows(colors[i], i + 2)) << "frame " << i + 2 << " never came";
    }
    // The compositor compares the shown buffer with its copy at the next commit, so six commits
    // give at least five comparisons. The count of overwritten buffers never goes down; once it is
    // above zero this waits out its bound and fails.
    EXPECT_TRUE(compositor.WaitFor([](const FakeSeen& seen) {
        return seen.commits_with_buffer >= 6 && seen.shown_overwritten == 0;
    })) << "a frame was written into the buffer the compositor showed";
    EXPECT_EQ(display->Counts().pools, 1u) << "the window made a pool for a new size";

    // The window is quit with its lock held, and the kit is left to become idle before the display
    // closes, so that the window's end does not meet a display that is already gone.
    window->Lock();
    window->Quit();
    EXPECT_TRUE(nelk::testing::WaitUntilIdle());
    nelk::display::CloseDisplay();
}

TEST(WaylandBuffers, ChangedAreasAreDamagedApart)
{
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.IsRunning());
    setenv("WAYLAND_DISPLAY", compositor.Socket().c_str(), 1);
    setenv("NELK_DISPLAY", "wayland", 1);
    nelk::display::Backend* display = nelk::display::Display();
    ASSERT_TRUE(display && std::strcmp(display->Name(), "wayland") == 0);

    // Three views of 20 x 10 side by side; the two at the ends change.
    auto* window = new NWindow(NRect(580, 470, 639, 479), nullptr, N_BORDERED_WINDOW, 0);
    std::vector<SwatchView*> views;
    for (int i = 0; i < 3; i++) {
        // The inclusive edges give 0 to 19, 20 to 39 and 40 to 59, so the views touch but share no
        // pixel.
        views.push_back(new SwatchView(NRect(float(20 * i), 0, float(20 * i + 19), 9)));
        views.back()->SetViewColor(rgb_color { 90, 90, 90, 255 });
        window->AddChild(views.back());
    }
    window->Show();
    ASSERT_TRUE(compositor.WaitFor([](const FakeSeen& seen) {
        return seen.commits_with_buffer >= 1;
    })) << "the first frame never came";
    int commits = 0;
    // The condition is true at once, so this is simply a read of the count under the compositor's
    // lock. The count marks where the first frames end.
    compositor.WaitFor([&](const FakeSeen& seen) {
        commits = seen.commits_with_buffer;
        return true;
    });
    // Both views are invalidated under one lock so that they land in one commit. In two commits
    // each would carry a single rectangle, and the last damage would never hold the pair.
    ASSERT_TRUE(window->Lock());
    views[0]->Invalidate();
    views[2]->Invalidate();
    window->Unlock();
    // The comparison is exact, in order as well as in size. One rectangle around both, 0, 0, 60,
    // 10, would take in the unchanged middle view and fails here.
    const std::vector<FakeDamage> apart = { { 0, 0, 20, 10 }, { 40, 0, 20, 10 } };
    std::vector<FakeDamage> damaged;
    // The damage is copied out at each check so that the message can give the number of rectangles
    // seen last. The count must have grown, so the damage of the first frame cannot be taken for
    // this one.
    EXPECT_TRUE(compositor.WaitFor([&](const FakeSeen& seen) {
        damaged = seen.last_damage;
        return seen.commits_with_buffer > commits && seen.last_damage == apart;
    })) << "the two areas were not damaged apart ("
        << damaged.size() << " rectangles)";

    window->Lock();
    window->Quit();
    EXPECT_TRUE(nelk::testing::WaitUntilIdle());
    nelk::display::CloseDisplay();
}

// NOTE: libwayland's buffer of requests is small and fixed: a request that does not fit there
// while the socket is full ends the connection. The window moves and changes its colour as
// fast as the test can ask until the kit meets the full socket (each move sends new margins
// and a commit), then resizes and moves a few thousand times more, keeping its bottom-right
// corner as the bar does.
TEST(WaylandStall, ACompositorThatStopsReadingCostsALatePictureNotTheConnection)
{
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.IsRunning());
    setenv("WAYLAND_DISPLAY", compositor.Socket().c_str(), 1);
    setenv("NELK_DISPLAY", "wayland", 1);
    nelk::display::Backend* display = nelk::display::Display();
    ASSERT_TRUE(display && std::strcmp(display->Name(), "wayland") == 0);

    constexpr rgb_color red = { 255, 0, 0, 255 }, blue = { 0, 0, 255, 255 },
                        green = { 0, 255, 0, 255 }, gold = { 255, 204, 0, 255 };
    auto* window = new NWindow(NRect(600, 440, 639, 479), nullptr, N_BORDERED_WINDOW, 0);
    auto* swatch = new SwatchView(window->Bounds());
    swatch->SetViewColor(red);
    window->AddChild(swatch);
    window->Show();
    ASSERT_TRUE(compositor.WaitFor([](const FakeSeen& seen) {
        return seen.commits_with_buffer >= 1;
    })) << "the first frame never came";

    compositor.StopReading();
    // The place follows from the width so that the right edge stays at 639: a width of 59 puts the
    // left edge at 580.
    auto resize = [&](float width, rgb_color color) {
        ASSERT_TRUE(window->Lock());
        window->ResizeTo(width, 39);
        window->MoveTo(639 - width, 440);
        swatch->SetViewColor(color);
        window->Unlock();
    };
    int moves = 0;
    // The left edge runs from 560 to 623 and starts again, and the colour alternates. No call
    // repeats the place or the colour of the one before it, so none can be skipped as no change.
    auto move = [&] {
        ASSERT_TRUE(window->Lock());
        window->MoveTo(float(560 + moves % 64), 440);
        swatch->SetViewColor(moves % 2 ? blue : green);
        window->Unlock();
        moves++;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // How many moves fill the socket depends on the system's buffer sizes, so the loop goes by the
    // kit's own count of stalls. The deadline ends it if that count never rises.
    while (display->Counts().stalls == 0 && std::chrono::steady_clock::now() < deadline)
        move();
    ASSERT_GT(display->Counts().stalls, 0u)
        << "the socket to a compositor that reads nothing never filled, after " << moves
        << " moves";
    // From here the socket is already full, so these calls test what the kit does with changes it
    // cannot send.
    for (int i = 0; i < 2000; i++)
        move();
    // The widths run from 40 to 103 pixels. All of them stay below the 120 of the last size, so a
    // pool made for any of them would show up in the count at the end.
    for (int i = 0; i < 2000; i++)
        resize(float(39 + i % 64), i % 2 ? blue : green);
    // Neither this width nor gold was used before, so a match later can only be the newest state
    // and not an older frame still waiting in the socket.
    resize(119, gold);
    // The kit has to be done with every change while the compositor is still not reading.
    // Otherwise part of the burst could be sent after the socket had drained, and would test
    // nothing.
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    compositor.ResumeReading();

    EXPECT_TRUE(compositor.WaitFor([&](const FakeSeen& seen) {
        return seen.last_width == 120 && seen.last_height == 40
            && seen.last_pixel == nelk::testing::PixelOf(gold);
    })) << "once the compositor read again, the window never showed its newest size and colour";
    // One pool for 40 x 40, one for 120 x 40.
    EXPECT_EQ(display->Counts().pools, 2u) << "the window made pools while it resized";

    window->Lock();
    window->Quit();
    EXPECT_TRUE(nelk::testing::WaitUntilIdle());
    nelk::display::CloseDisplay();
}

// A window that counts the compositor's requests to close it, and keeps its place at the
// main screen's bottom-right corner.
class DockedWindow : public NWindow {
public:
    DockedWindow()
        : NWindow(NRect(600, 440, 639, 479), nullptr, N_BORDERED_WINDOW, 0)
    {
    }
    // Refusing keeps the window open, so that a request made by mistake is counted and can be read
    // afterwards instead of ending the window under the test.
    bool QuitRequested() override
    {
        quit_requests++;
        return false;
    }
    void ScreenChanged(NRect frame, color_space) override
    {
        // A width is one less than the pixels, as the edges are, so the subtraction needs no
        // correction. With a screen from 0, 0 to 1023, 767 the 40 by 40 window goes to 984, 728.
        MoveTo(frame.right - Bounds().Width(), frame.bottom - Bounds().Height());
    }
    // The kit calls QuitRequested on its own side while the test reads the count, hence the
    // atomic.
    std::atomic<int> quit_requests { 0 };
};

struct UnplugCase {
    const char* name;
    bool closed_first; // the compositor closes the surface before the output's global goes
    bool another_output; // an output is left; else a new one comes later
};

void PrintTo(const UnplugCase& c, std::ostream* out)
{
    *out << c.name;
}

class WaylandUnplug : public ::testing::TestWithParam<UnplugCase> { };

TEST_P(WaylandUnplug, AWindowWhoseOutputGoesIsMadeAgainOnTheMainOutput)
{
    const UnplugCase& c = GetParam();
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.IsRunning());
    // A second output that is meant to be there from the start has to be announced before the kit
    // connects. In the other case the number is not known yet and is filled in after the removal.
    int second = c.another_output ? compositor.AddOutput(640, 0, 800, 600) : -1;
    setenv("WAYLAND_DISPLAY", compositor.Socket().c_str(), 1);
    setenv("NELK_DISPLAY", "wayland", 1);
    nelk::display::Backend* display = nelk::display::Display();
    ASSERT_TRUE(display && std::strcmp(display->Name(), "wayland") == 0);

    constexpr rgb_color red = { 255, 0, 0, 255 };
    auto* window = new DockedWindow;
    auto* swatch = new SwatchView(window->Bounds());
    swatch->SetViewColor(red);
    window->AddChild(swatch);
    window->Show();
    // The recorded number is the output that the client named, and -1 when it named none. Zero
    // therefore also checks that the kit asked for the output itself.
    ASSERT_TRUE(compositor.WaitFor([&](const FakeSeen& seen) {
        return seen.commits_with_buffer >= 1 && seen.last_layer_output == 0;
    })) << "the window never showed on output 0";

    compositor.RemoveOutput(0, c.closed_first);
    // A removed output keeps its number, so the new one is 1 here too, just as in the cases where
    // it was added first.
    if (!c.another_output)
        second = compositor.AddOutput(0, 0, 1024, 768);
    // The count of layer surfaces is exact: one for the old output and one for the new, so making
    // the window again twice does not pass. Red was on the first surface too, and only the second
    // commit shows that the new one was painted.
    EXPECT_TRUE(compositor.WaitFor([&](const FakeSeen& seen) {
        return seen.layer_surfaces == 2 && seen.last_layer_output == second
            && seen.commits_with_buffer >= 2 && seen.last_pixel == nelk::testing::PixelOf(red);
    })) << c.name
        << ": the window never showed again on output " << second;
    // Right and bottom are start plus size less one: 640 + 800 - 1 is 1439, and 600 - 1 is 599.
    NRect screen = c.another_output ? NRect(640, 0, 1439, 599) : NRect(0, 0, 1023, 767);
    EXPECT_EQ(display->MainScreenFrame(), screen) << c.name;
    // A close request, had the unplug been taken as one, is in the window's queue by now.
    ASSERT_TRUE(
        nelk::testing::WaitUntilIdle() && display->Sync(wait_ms) && nelk::testing::WaitUntilIdle());
    ASSERT_TRUE(window->Lock());
    EXPECT_EQ(window->Frame().RightBottom(), screen.RightBottom())
        << c.name << ": the window did not follow the main screen";
    EXPECT_EQ(window->quit_requests, 0) << c.name << ": the unplug was taken as a close";
    window->Quit();
    EXPECT_TRUE(nelk::testing::WaitUntilIdle());
    nelk::display::CloseDisplay();
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandUnplug,
    ::testing::Values(UnplugCase { "closed before the output goes", true, true },
        UnplugCase { "closed after the output goes", false, true },
        UnplugCase { "the only output goes and another comes", true, false }),
    CaseName<UnplugCase>);

// A seat of version 8 says a wheel's turn as axis_value120, finer than the steps of
// axis_discrete, beside the plain axis value: the kit takes the finest that a frame gives,
// sums what one frame says, and reports the wheel once a frame.
TEST(WaylandPointer, TheWheelIsTheFinestMeasureOfEachFrameAndButtonsAreTheirOwn)
{
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.IsRunning());
    setenv("WAYLAND_DISPLAY", compositor.Socket().c_str(), 1);
    setenv("NELK_DISPLAY", "wayland", 1);
    nelk::display::Backend* display = nelk::display::Display();
    ASSERT_TRUE(display && std::strcmp(display->Name(), "wayland") == 0);
    auto* window = new NWindow(NRect(600, 440, 639, 479), nullptr, N_BORDERED_WINDOW, 0);
    // The log view fills the window from its corner, so the surface position 5, 6 sent below is
    // also the position in the view.
    auto* log = new pointer_testing::PointerLog(window->Bounds());
    window->AddChild(log);
    window->Show();
    ASSERT_TRUE(compositor.WaitFor([](const FakeSeen& seen) {
        return seen.commits_with_buffer >= 1;
    })) << "the window never showed";

    using Event = FakePointerEvent;
    constexpr uint32_t vertical = WL_POINTER_AXIS_VERTICAL_SCROLL;
    constexpr uint32_t horizontal = WL_POINTER_AXIS_HORIZONTAL_SCROLL;
    constexpr uint32_t middle = 0x112; // BTN_MIDDLE
    // One notch is 120 in value120, one step in the discrete event and 15 in the plain value. The
    // first frame thus gives 120 / 120 = 1, the second -60 - 60 = -120 and so -1, the third takes
    // the step -1 over the plain 15, and the fourth has only 7.5, which is half a notch.
    compositor.SendPointer(5, 6,
        {
            // A notch down, said three ways that disagree: value120 counts.
            { Event::Axis, vertical, 30 },
            { Event::AxisDiscrete, vertical, 2 },
            { Event::AxisValue120, vertical, 120 },
            { Event::Frame },
            // Half a notch up twice in one frame: one notch up, once.
            { Event::Axis, vertical, -7.5 },
            { Event::AxisValue120, vertical, -60 },
            { Event::Axis, vertical, -7.5 },
            { Event::AxisValue120, vertical, -60 },
            { Event::Frame },
            // Steps of a wheel without value120, and a touchpad's plain value, sideways.
            { Event::Axis, horizontal, 15 },
            { Event::AxisDiscrete, horizontal, -1 },
            { Event::Frame },
            { Event::Axis, horizontal, 7.5 },
            { Event::Frame },
            { Event::Button, middle, 1 },
            { Event::Frame },
            { Event::Button, middle, 0 },
            { Event::Frame },
            // What no frame has ended yet is not reported.
            { Event::AxisValue120, vertical, 120 },
        });
    // The order matters: the round trip makes sure that the kit has received the events, and only
    // then does waiting for idle mean that the window has handled them.
    ASSERT_TRUE(display->Sync(wait_ms));
    ASSERT_TRUE(nelk::testing::WaitUntilIdle());
    // The whole list is compared, so a second report for one frame or a report of the unfinished
    // last event fails as much as a missing line.
    EXPECT_EQ(log->Lines(),
        (std::vector<std::string> { "wheel 5,6 dx 0 dy 1", "wheel 5,6 dx 0 dy -1",
            "wheel 5,6 dx -1 dy 0", "wheel 5,6 dx 0.5 dy 0", "down 5,6 buttons 4 button 4 clicks 1",
            "up 5,6 buttons 0 button 4" }));

    window->Lock();
    window->Quit();
    EXPECT_TRUE(nelk::testing::WaitUntilIdle());
    nelk::display::CloseDisplay();
}

} // namespace
