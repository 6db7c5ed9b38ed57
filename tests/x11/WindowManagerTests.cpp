// The bar under the window managers people use, each installed from Debian and started by the
// test on a private Xvnc (which, unlike Xvfb, can change its size), and on a bare server with
// what a desktop adds: a panel with a strut, RandR monitors set by xrandr --setmonitor.
//
// Each case runs the bar as a person does and checks, in turn: that it docks at the corner of
// the part of the screen no panel reserves, that it shows there what the offscreen display
// shows of the same bar, that a window mapped over it leaves it on top, that it is on every
// workspace, that it collapses and expands, that it docks again when the screen changes size,
// and that the manager's close ends it where the manager has one. A manager that is not
// installed, or that does not start, skips its case with a sentence saying so.
#include "BarFolder.h"
#include "Png.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace x11test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The bar with two modules is 84 x 34.
constexpr int bar_width = 84;
constexpr int bar_height = 34;

bool Installed(const std::string& program)
{
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        if (access((folders.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

void Write(const fs::path& file, const std::string& text, bool executable = false)
{
    std::ofstream(file) << text;
    if (executable)
        fs::permissions(file, fs::perms::owner_all);
}

// The offscreen display's picture of the bar with two modules at the corner of a 640 x 480
// screen: what every manager's screen must show where the bar is.
const std::vector<uint32_t>& ReferenceBar()
{
    static std::vector<uint32_t> pixels = [] {
        BarFolder folder(two_modules);
        fs::path shot = folder.Path() / "offscreen.png";
        pid_t bar = Spawn({ folder.Lintra().string() },
            { { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" }, { "NELK_DISPLAY", "offscreen" },
                { "NELK_OFFSCREEN_SIZE", "640x480" },
                { "NELK_OFFSCREEN_SNAPSHOT", shot.string() } });
        // The snapshot is written whole at each present; once the bar sleeps, the last one
        // holds what it shows, which never changes with these fixture modules.
        std::vector<uint32_t> screen;
        int width = 0, height = 0;
        if (WaitUntilAsleep(bar))
            screen = ReadPng(shot, &width, &height);
        process_testing::Stop(bar);
        std::vector<uint32_t> crop;
        if (width != 640 || height != 480)
            return crop;
        for (int y = 480 - bar_height; y < 480; y++)
            for (int x = 640 - bar_width; x < 640; x++)
                crop.push_back(screen[size_t(y) * 640 + size_t(x)]);
        return crop;
    }();
    return pixels;
}

// A window manager (or any desktop program the test starts), with its home in a folder of
// its own so that it writes nothing in the user's.
class Program {
public:
    Program(const std::vector<std::string>& command, const XServer& server, const fs::path& home,
        process_testing::Environment extra = {})
    {
        process_testing::Environment environment { { "DISPLAY", server.Name() },
            { "HOME", home.string() }, { "XDG_CONFIG_HOME", (home / ".config").string() },
            { "XDG_CACHE_HOME", (home / ".cache").string() }, { "NO_AT_BRIDGE", "1" } };
        environment.insert(environment.end(), extra.begin(), extra.end());
        pid = Spawn(command, environment);
    }
    ~Program()
    {
        if (pid > 0)
            process_testing::Stop(pid);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t Pid() const { return pid; }
    // Ends it at once, as a crash would: a window manager then leaves its windows' WM_STATE
    // behind.
    void Kill()
    {
        if (pid > 0 && kill(pid, SIGKILL) == 0)
            WaitForExit(pid);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

struct ManagerCase {
    const char* name;
    std::string program; // the manager's executable, which the case needs installed
    bool after_bar; // started after the bar, as a ~/.xinitrc with "lintra &" first does
    // Measured with each manager's default configuration (and a panel where it draws one):
    // the bottom of the area no panel reserves, on 640 x 480 and on 800 x 600.
    int bottom_small;
    int bottom_large;
    bool closes; // the manager's close (wmctrl -c) reaches the bar
};

void PrintTo(const ManagerCase& c, std::ostream* out)
{
    *out << c.name;
}

// A private Xvnc, the test's client of it, and a home folder for the managers started on it.
class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string& program : programs) {
            if (!Installed(program))
                GTEST_SKIP() << program << " is not installed (scripts/lib.sh installs it)";
        }
        ASSERT_EQ(ReferenceBar().size(), size_t(bar_width * bar_height))
            << "the offscreen bar never wrote its snapshot";
        server = std::make_unique<XServer>(
            XServer::Kind::Xvnc, 640, 480, std::vector<std::string> { "-br" });
        ASSERT_TRUE(server->IsRunning()) << server->Error();
        client = std::make_unique<XClient>(server->Name());
        ASSERT_TRUE(client->IsConnected());
        std::string pattern = (fs::temp_directory_path() / "lintra-wm-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        home = pattern;
        fs::create_directories(home / ".config");
    }
    void TearDown() override
    {
        // A manager's own end is not under test, and fluxbox sometimes takes longer than the
        // bound to end on SIGTERM, which would cost each case that bound.
        if (manager)
            manager->Kill();
        manager.reset();
        bus.reset();
        std::error_code ignored;
        if (!home.empty())
            fs::remove_all(home, ignored);
    }

    // Starts the manager and waits until it says that it runs: a _NET_SUPPORTING_WM_CHECK
    // window on the root that names itself.
    bool StartManager(const std::string& program, std::string* why)
    {
        std::vector<std::string> command { program };
        process_testing::Environment extra;
        if (program == "i3") {
            Write(home / "i3.config",
                "font pango:DejaVu Sans Mono 8\nbar {\n    status_command echo bar\n}\n");
            command = { "i3", "-c", (home / "i3.config").string() };
        } else if (program == "bspwm") {
            Write(home / "bspwmrc", "#!/bin/sh\nbspc monitor -d one two\n", true);
            command = { "bspwm", "-c", (home / "bspwmrc").string() };
        } else if (program == "herbstluftwm") {
            Write(home / "autostart", "#!/bin/sh\nherbstclient add two\n", true);
            command = { "herbstluftwm", "--autostart", (home / "autostart").string() };
        } else if (program == "xfwm4") {
            // xfwm4 reads its settings from xfconfd, which a session bus starts for it.
            fs::path socket = home / "bus";
            bus = std::make_unique<Program>(
                std::vector<std::string> { "dbus-daemon", "--session", "--nofork",
                    "--address=unix:path=" + socket.string() },
                *server, home);
            for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
                 !fs::exists(socket) && Clock::now() < deadline;)
                client->Sync();
            if (!fs::exists(socket)) {
                *why = "no session bus for xfwm4 (dbus-daemon)";
                return false;
            }
            extra.push_back({ "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string() });
            command = { "xfwm4", "--compositor=off", "--sm-client-disable" };
        }
        manager = std::make_unique<Program>(command, *server, home, extra);
        for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
             Clock::now() < deadline;) {
            std::vector<uint32_t> check
                = client->Property32(client->Root(), "_NET_SUPPORTING_WM_CHECK");
            if (!check.empty() && client->Property32(check[0], "_NET_SUPPORTING_WM_CHECK") == check)
                return true;
            if (process_testing::WaitForExit(manager->Pid(), 10) != -1) {
                *why = program + " ended as it started";
                return false;
            }
        }
        *why = program + " never said that it runs (_NET_SUPPORTING_WM_CHECK)";
        return false;
    }

    // Waits until the root shows the reference bar at the place given; else says where the
    // first pixel differs.
    ::testing::AssertionResult ShowsTheBar(Geometry at)
    {
        if (client->WaitForPixels(client->Root(), at, ReferenceBar()))
            return ::testing::AssertionSuccess();
        std::vector<uint32_t> seen
            = client->Pixels(client->Root(), at.x, at.y, at.width, at.height);
        size_t first = 0;
        while (first < seen.size() && seen[first] == ReferenceBar()[first])
            first++;
        if (first == seen.size())
            return ::testing::AssertionFailure() << "the screen could not be read";
        char pixels[64];
        std::snprintf(pixels, sizeof pixels, "%08x, not %08x", seen[first], ReferenceBar()[first]);
        return ::testing::AssertionFailure()
            << "the bar's pixel (" << first % size_t(at.width) << ", " << first / size_t(at.width)
            << ") is " << pixels;
    }

    void Click(int x, int y)
    {
        client->MovePointer(x, y);
        client->PressButton();
        client->ReleaseButton();
    }

    pid_t StartBar(const BarFolder& folder)
    {
        return Spawn({ folder.Lintra().string() },
            { { "DISPLAY", server->Name() }, { "NELK_DISPLAY", "x11" },
                { "WAYLAND_DISPLAY", "" } });
    }

    std::vector<std::string> programs; // what the test needs installed
    std::unique_ptr<XServer> server;
    std::unique_ptr<XClient> client;
    fs::path home;
    std::unique_ptr<Program> bus;
    std::unique_ptr<Program> manager;
};

// Ends the bar when the test does, however it ends.
struct Ender {
    pid_t pid;
    ~Ender() { process_testing::Stop(pid); }
};

class BarUnderManager : public ManagerFixture, public ::testing::WithParamInterface<ManagerCase> {
protected:
    BarUnderManager() { programs = { GetParam().program }; }
};

TEST_P(BarUnderManager, DocksShowsStaysOnTopCollapsesFollowsTheScreenAndCloses)
{
    const ManagerCase& c = GetParam();
    std::string why;
    if (!c.after_bar && !StartManager(c.program, &why))
        GTEST_SKIP() << c.name << ": " << why;
    BarFolder folder(two_modules);
    pid_t bar = StartBar(folder);
    Ender ender { bar };
    xcb_window_t window = client->WaitForClientWindow(bar);
    ASSERT_NE(window, XCB_NONE) << c.name << ": the bar never mapped its window";
    if (c.after_bar && !StartManager(c.program, &why))
        GTEST_SKIP() << c.name << ": " << why;

    Geometry docked { 640 - bar_width, c.bottom_small - bar_height, bar_width, bar_height };
    ASSERT_EQ(client->WaitForRootGeometry(window, docked), docked)
        << c.name << ": the bar is not at the corner of the area no panel reserves";
    EXPECT_TRUE(ShowsTheBar(docked))
        << c.name << ": the screen does not show there what the offscreen display shows";

    if (c.program == "herbstluftwm") {
        // herbstluftwm keeps its tiled windows out of a dock's band: the covering window
        // floats over the bar instead.
        ASSERT_EQ(
            process_testing::Run({ "herbstclient", "rule", "class=x11_test_window", "floating=on" },
                { { "DISPLAY", server->Name() } }),
            0);
    }
    Program cover(
        { X11_TEST_WINDOW, "--geometry", "640x480+0+0", "--color", "3060c0" }, *server, home);
    xcb_window_t covering = client->WaitForClientWindow(cover.Pid());
    ASSERT_NE(covering, XCB_NONE) << c.name << ": the covering window never mapped";
    // The covering window reaches over the bar's place (a tiling manager puts it where it
    // likes), so the bar could be under it.
    Geometry over;
    bool overlaps = false;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
         !overlaps && Clock::now() < deadline;) {
        over = client->RootGeometryOf(covering);
        overlaps = over.x < docked.x + docked.width && docked.x < over.x + over.width
            && over.y < docked.y + docked.height && docked.y < over.y + over.height;
    }
    EXPECT_TRUE(overlaps) << c.name << ": the covering window, " << ::testing::PrintToString(over)
                          << ", never reached over the bar";
    EXPECT_TRUE(ShowsTheBar(docked)) << c.name << ": a window mapped over the bar covers it";

    std::vector<uint32_t> desktops = client->Property32(client->Root(), "_NET_NUMBER_OF_DESKTOPS");
    if (!desktops.empty() && desktops[0] >= 2) {
        ASSERT_EQ(
            process_testing::Run({ "wmctrl", "-s", "1" }, { { "DISPLAY", server->Name() } }), 0);
        bool switched = false;
        for (auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
             !switched && Clock::now() < deadline;)
            switched = client->Property32(client->Root(), "_NET_CURRENT_DESKTOP")
                == std::vector<uint32_t> { 1 };
        EXPECT_TRUE(switched) << c.name << ": the manager never went to its second desktop";
        EXPECT_TRUE(client->WaitForViewable(covering, false))
            << c.name << ": the covering window stayed on the second desktop";
        EXPECT_TRUE(ShowsTheBar(docked)) << c.name << ": the bar is not on the second desktop";
        process_testing::Run({ "wmctrl", "-s", "0" }, { { "DISPLAY", server->Name() } });
    }

    Geometry collapsed { 640 - 15, docked.y, bar_width, bar_height };
    Click(docked.x + 7, docked.y + 7);
    EXPECT_EQ(client->WaitForRootGeometry(window, collapsed), collapsed)
        << c.name << ": a click on the thumb's button never collapsed the bar";
    Click(collapsed.x + 7, collapsed.y + 7);
    EXPECT_EQ(client->WaitForRootGeometry(window, docked), docked)
        << c.name << ": a second click never expanded the bar again";

    ASSERT_EQ(
        process_testing::Run({ "xrandr", "-s", "800x600" }, { { "DISPLAY", server->Name() } }), 0);
    Geometry large { 800 - bar_width, c.bottom_large - bar_height, bar_width, bar_height };
    EXPECT_EQ(client->WaitForRootGeometry(window, large), large)
        << c.name << ": the bar never docked again on the 800 x 600 screen";

    if (c.closes) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%x", window);
        EXPECT_EQ(
            process_testing::Run({ "wmctrl", "-i", "-c", id }, { { "DISPLAY", server->Name() } }),
            0);
        EXPECT_EQ(WaitForExit(bar), 0) << c.name << ": the manager's close never ended the bar";
    }
}

// bottom_small, bottom_large: the screen's bottom, less the panel of a manager that draws one
// (fluxbox's toolbar, IceWM's taskbar, i3bar).
INSTANTIATE_TEST_SUITE_P(X11, BarUnderManager,
    ::testing::Values(ManagerCase { "openbox", "openbox", false, 480, 600, true },
        ManagerCase { "openbox started after the bar", "openbox", true, 480, 600, true },
        ManagerCase { "i3", "i3", false, 461, 581, false },
        ManagerCase { "i3 started after the bar", "i3", true, 461, 581, false },
        ManagerCase { "xfwm4", "xfwm4", false, 480, 600, true },
        ManagerCase { "fluxbox", "fluxbox", false, 460, 580, true },
        ManagerCase { "IceWM", "icewm", false, 454, 574, true },
        ManagerCase { "IceWM started after the bar", "icewm", true, 454, 574, true },
        ManagerCase { "awesome", "awesome", false, 480, 600, true },
        ManagerCase { "bspwm", "bspwm", false, 480, 600, true },
        ManagerCase { "bspwm started after the bar", "bspwm", true, 480, 600, true },
        ManagerCase { "herbstluftwm", "herbstluftwm", false, 480, 600, true }),
    CaseName<ManagerCase>);

// The manager ends (killed, as when it crashes), and another one starts: the bar shows again
// as what it is without one (a dock, where the kit puts it), then as what it is under the new
// one, above its panel.
class BarUnderReplacedManager : public ManagerFixture {
protected:
    BarUnderReplacedManager() { programs = { "openbox", "i3" }; }
};

TEST_F(BarUnderReplacedManager, ShowsWhenItsManagerEndsAndUnderTheNextOne)
{
    std::string why;
    if (!StartManager("openbox", &why))
        GTEST_SKIP() << why;
    BarFolder folder(two_modules);
    pid_t bar = StartBar(folder);
    Ender ender { bar };
    xcb_window_t window = client->WaitForClientWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window under openbox";
    Geometry docked { 640 - bar_width, 480 - bar_height, bar_width, bar_height };
    ASSERT_EQ(client->WaitForRootGeometry(window, docked), docked);

    manager->Kill();
    EXPECT_TRUE(client->WaitForViewable(window, true))
        << "the bar did not show again once openbox had ended";
    EXPECT_EQ(client->WaitForRootGeometry(window, docked), docked)
        << "the bar is not at the corner once openbox has ended";
    EXPECT_TRUE(ShowsTheBar(docked)) << "once openbox has ended";

    if (!StartManager("i3", &why))
        GTEST_SKIP() << why;
    Geometry above_i3bar { 640 - bar_width, 461 - bar_height, bar_width, bar_height };
    EXPECT_TRUE(client->WaitForViewable(window, true)) << "the bar did not show under i3";
    EXPECT_EQ(client->WaitForRootGeometry(window, above_i3bar), above_i3bar)
        << "under i3, the bar is not at the corner above i3bar";
    EXPECT_TRUE(ShowsTheBar(above_i3bar)) << "under i3, after openbox";
}

// What a desktop adds without a window manager: a panel, monitors.
class BarOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<XServer>(
            XServer::Kind::Xvfb, 1280, 800, std::vector<std::string> { "-br" });
        ASSERT_TRUE(server->IsRunning()) << server->Error();
        client = std::make_unique<XClient>(server->Name());
        ASSERT_TRUE(client->IsConnected());
    }
    int Xrandr(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xrandr");
        return process_testing::Run(arguments, { { "DISPLAY", server->Name() } });
    }

    std::unique_ptr<XServer> server;
    std::unique_ptr<XClient> client;
};

TEST_F(BarOnDesktop, DocksAbovePanelsStrutsAndFollowsThem)
{
    BarFolder folder(two_modules);
    pid_t bar = Spawn({ folder.Lintra().string() },
        { { "DISPLAY", server->Name() }, { "NELK_DISPLAY", "x11" }, { "WAYLAND_DISPLAY", "" } });
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    Geometry on_the_screen { 1280 - bar_width, 800 - bar_height, bar_width, bar_height };
    ASSERT_EQ(client->WaitForGeometry(window, on_the_screen), on_the_screen);

    {
        // A panel along the bottom, 30 pixels high, mapped after the bar.
        pid_t panel = Spawn({ X11_TEST_WINDOW, "--geometry", "1280x30+0+770", "--type", "dock",
                                "--strut-bottom", "30", "--color", "3060c0" },
            { { "DISPLAY", server->Name() } });
        Geometry above { 1280 - bar_width, 770 - bar_height, bar_width, bar_height };
        EXPECT_EQ(client->WaitForGeometry(window, above), above)
            << "the bar never moved above the panel's strut";
        process_testing::Stop(panel);
        EXPECT_EQ(client->WaitForGeometry(window, on_the_screen), on_the_screen)
            << "the bar never went back to the screen's corner once the panel had gone";
    }

    // Two monitors, the left and the right half (Xvfb's output is not primary, so the main one
    // is the left, the first at (0, 0)): a panel below the right half reserves nothing on the
    // left. The right one is the deeper, so a bar that took it for its own would end up higher.
    ASSERT_EQ(Xrandr({ "--setmonitor", "left", "640/100x800/100+0+0", "none" }), 0);
    ASSERT_EQ(Xrandr({ "--setmonitor", "right", "640/100x800/100+640+0", "none" }), 0);
    Geometry left { 640 - bar_width, 800 - bar_height, bar_width, bar_height };
    ASSERT_EQ(client->WaitForGeometry(window, left), left);
    pid_t right_panel = Spawn({ X11_TEST_WINDOW, "--geometry", "640x50+640+750", "--type", "dock",
                                  "--strut-bottom", "50" },
        { { "DISPLAY", server->Name() } });
    // Mapped first, so the bar hears of it before it hears of the left one.
    ASSERT_NE(client->WaitForMappedWindow(right_panel), XCB_NONE) << "the panel never mapped";
    pid_t left_panel = Spawn(
        { X11_TEST_WINDOW, "--geometry", "640x30+0+770", "--type", "dock", "--strut-bottom", "30" },
        { { "DISPLAY", server->Name() } });
    Geometry above_left { 640 - bar_width, 770 - bar_height, bar_width, bar_height };
    EXPECT_EQ(client->WaitForGeometry(window, above_left), above_left)
        << "the bar is not above the panel of its own monitor alone";
    process_testing::Stop(left_panel);
    process_testing::Stop(right_panel);
    process_testing::Stop(bar);
}

TEST_F(BarOnDesktop, StaysAboveADockMappedOverIt)
{
    ASSERT_EQ(ReferenceBar().size(), size_t(bar_width * bar_height))
        << "the offscreen bar never wrote its snapshot";
    BarFolder folder(two_modules);
    pid_t bar = Spawn({ folder.Lintra().string() },
        { { "DISPLAY", server->Name() }, { "NELK_DISPLAY", "x11" }, { "WAYLAND_DISPLAY", "" } });
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    Geometry docked { 1280 - bar_width, 800 - bar_height, bar_width, bar_height };
    ASSERT_EQ(client->WaitForGeometry(window, docked), docked);
    ASSERT_TRUE(client->WaitForPixels(client->Root(), docked, ReferenceBar()));

    // A panel that reserves nothing, mapped over the whole bottom-right corner: without a
    // window manager, a window mapped later is stacked over the bar until the bar asks again.
    pid_t panel = Spawn({ X11_TEST_WINDOW, "--geometry", "200x60+1080+740", "--type", "dock" },
        { { "DISPLAY", server->Name() } });
    ASSERT_NE(client->WaitForMappedWindow(panel), XCB_NONE) << "the panel never mapped";
    EXPECT_TRUE(client->WaitForPixels(client->Root(), docked, ReferenceBar()))
        << "the bar stayed under a dock mapped over it";
    process_testing::Stop(panel);
    process_testing::Stop(bar);
}

// A manager that says a frame, changes it, then takes it away (awesome says its border's
// frame and then takes the border away): the window is placed past each frame, and where the
// kit wants it once the frame has gone, however many times the kit asked for the frames
// before. The test plays that manager, on a server without one, by writing
// _NET_FRAME_EXTENTS on the bar's window.
TEST_F(BarOnDesktop, FollowsAFrameThatComesAndGoes)
{
    BarFolder folder(two_modules);
    pid_t bar = Spawn({ folder.Lintra().string() },
        { { "DISPLAY", server->Name() }, { "NELK_DISPLAY", "x11" }, { "WAYLAND_DISPLAY", "" } });
    Ender ender { bar };
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    Geometry docked { 1280 - bar_width, 800 - bar_height, bar_width, bar_height };
    ASSERT_EQ(client->WaitForGeometry(window, docked), docked);

    auto frame = [&](uint32_t side) {
        uint32_t sides[4] = { side, side, side, side };
        xcb_change_property(client->Connection(), XCB_PROP_MODE_REPLACE, window,
            client->Atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, 4, sides);
        client->Sync();
    };
    // No manager puts a frame around it here, so the window's own pixels are where its
    // frame's corner would be.
    for (int side : { 1, 2 }) {
        frame(uint32_t(side));
        Geometry past_the_frame { docked.x - side, docked.y - side, bar_width, bar_height };
        EXPECT_EQ(client->WaitForGeometry(window, past_the_frame), past_the_frame)
            << "the bar was not placed past a frame of " << side << " pixels";
    }
    frame(0);
    EXPECT_EQ(client->WaitForGeometry(window, docked), docked)
        << "the bar did not go back to the corner once its frame had gone";
}

TEST_F(BarOnDesktop, DocksOnTheMainRandrMonitorAndFollowsSetmonitor)
{
    BarFolder folder(two_modules);
    pid_t bar = Spawn({ folder.Lintra().string() },
        { { "DISPLAY", server->Name() }, { "NELK_DISPLAY", "x11" }, { "WAYLAND_DISPLAY", "" } });
    xcb_window_t window = client->WaitForMappedWindow(bar);
    ASSERT_NE(window, XCB_NONE) << "the bar never mapped its window";
    Geometry whole { 1280 - bar_width, 800 - bar_height, bar_width, bar_height };
    ASSERT_EQ(client->WaitForGeometry(window, whole), whole);

    // Two monitors more, the left and the right half, beside the one that the output makes.
    // Xvfb's output is not primary: the main monitor is the first at (0, 0), and the server
    // lists the monitors set by xrandr before the output's. The bar's connection keeps the
    // server from resetting (and forgetting them) between the xrandr calls.
    ASSERT_EQ(Xrandr({ "--setmonitor", "left", "640/100x800/100+0+0", "none" }), 0);
    ASSERT_EQ(Xrandr({ "--setmonitor", "right", "640/100x800/100+640+0", "none" }), 0);
    Geometry left { 640 - bar_width, 800 - bar_height, bar_width, bar_height };
    EXPECT_EQ(client->WaitForGeometry(window, left), left)
        << "the bar never docked on the first monitor at (0, 0)";
    ASSERT_EQ(Xrandr({ "--output", "screen", "--primary" }), 0);
    EXPECT_EQ(client->WaitForGeometry(window, whole), whole)
        << "the bar never docked on the output's monitor once it was primary";
    ASSERT_EQ(Xrandr({ "--output", "screen", "--noprimary" }), 0);
    EXPECT_EQ(client->WaitForGeometry(window, left), left)
        << "the bar never went back to the left monitor once there was no primary one";
    ASSERT_EQ(Xrandr({ "--delmonitor", "left" }), 0);
    EXPECT_EQ(client->WaitForGeometry(window, whole), whole)
        << "the bar never went back to the output's monitor once the left one had gone";
    process_testing::Stop(bar);
}

} // namespace
