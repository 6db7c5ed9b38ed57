// The bar against an X server that says what cannot be used: a set-up or replies that
// announce more than they hold, a pixel format whose rows have no size, a request limit that
// leaves no room for a pixel. Whatever the server says, the bar ends by itself with status 0:
// at once when the server is refused at connection, else when the server goes away. It never
// crashes, hangs or acts on what is not there.
#include "FakeServer.h"
#include "tests/support/BarFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

namespace {

using namespace x11test;
using folder_testing::BarFolder;
using folder_testing::two_modules;

enum class Outcome { Refused, Shown };

struct HostileCase {
    const char* name;
    void (*configure)(FakeDisplay&);
    Outcome outcome;
    Geometry docked; // when shown: at the bottom-right corner of the main screen it settled on
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

// The fake display's root is 1024 x 768; its one CRTC, 800 x 600, drives the primary output,
// which is its one monitor. The bar with two modules is 84 x 34.
constexpr Geometry on_the_crtc { 716, 566, 84, 34 };
constexpr Geometry on_the_root { 940, 734, 84, 34 };
constexpr Geometry on_the_monitor { 556, 446, 84, 34 }; // a 640 x 480 monitor
constexpr Geometry on_the_crtc_at_scale_2 { 800 - 168, 600 - 68, 168, 68 };

void SmallMonitor(FakeDisplay& d)
{
    d.monitor_width = 640;
    d.monitor_height = 480;
}

class X11HostileServer : public ::testing::TestWithParam<HostileCase> { };

TEST_P(X11HostileServer, BarEndsByItselfWithStatusZero)
{
    const HostileCase& c = GetParam();
    FakeDisplay display;
    c.configure(display);
    FakeServer server(display);
    ASSERT_TRUE(server.IsListening()) << server.Error();
    BarFolder folder(two_modules);
    pid_t bar = Spawn(
        { folder.Lintra().string() }, { { "DISPLAY", server.Name() }, { "NELK_DISPLAY", "x11" } });

    if (c.outcome == Outcome::Shown) {
        EXPECT_TRUE(server.WaitFor([&](const Seen& seen) {
            return seen.maps > 0 && seen.put_images > 0 && seen.window == c.docked;
        })) << c.name
            << ": the bar never showed itself, " << ::testing::PrintToString(c.docked)
            << "; last seen " << ::testing::PrintToString(server.Now().window);
        server.Disconnect();
    }
    int status = WaitForExit(bar);
    if (status == -1) {
        kill(bar, SIGKILL);
        WaitForExit(bar);
    }
    EXPECT_EQ(status, 0) << c.name << ": the bar did not end by itself with status 0 (-1: still "
                         << "running after the bound, 128 + n: killed by signal n)";
    Seen seen = server.Now();
    EXPECT_TRUE(seen.connected) << c.name << ": the bar never spoke to the fake server";
    EXPECT_TRUE(seen.unknown.empty())
        << c.name << ": the bar sent a request the fake server does not know, opcode "
        << int(seen.unknown.front());
    if (c.outcome == Outcome::Refused) {
        EXPECT_EQ(seen.windows_created, 0) << c.name << ": a refused server was given a window";
    }
}

INSTANTIATE_TEST_SUITE_P(X11, X11HostileServer,
    ::testing::Values(HostileCase { "a server that says what it holds shows the bar on its CRTC",
                          [](FakeDisplay&) {}, Outcome::Shown, on_the_crtc },
        HostileCase { "a scanline pad of 0 is refused", [](FakeDisplay& d) { d.scanline_pad = 0; },
            Outcome::Refused, {} },
        HostileCase { "a scanline pad of 4 bits is refused",
            [](FakeDisplay& d) { d.scanline_pad = 4; }, Outcome::Refused, {} },
        HostileCase { "16 bits per pixel at depth 24 is refused",
            [](FakeDisplay& d) { d.bits_per_pixel = 16; }, Outcome::Refused, {} },
        HostileCase { "a request limit of 5 units without BIG-REQUESTS is refused",
            [](FakeDisplay& d) {
                d.max_request_units = 5;
                d.big_requests_units.reset();
            },
            Outcome::Refused, {} },
        HostileCase { "a BIG-REQUESTS limit of 6 units, no room for a pixel, is refused",
            [](FakeDisplay& d) { d.big_requests_units = 6; }, Outcome::Refused, {} },
        HostileCase { "a set-up with more pixmap formats than it holds is refused",
            [](FakeDisplay& d) { d.claimed_formats = 255; }, Outcome::Refused, {} },
        HostileCase { "a set-up with more screens than it holds is refused",
            [](FakeDisplay& d) { d.claimed_screens = 2; }, Outcome::Refused, {} },
        HostileCase { "a set-up with more depths than it holds is refused",
            [](FakeDisplay& d) { d.claimed_depths = 255; }, Outcome::Refused, {} },
        HostileCase { "a set-up with more visuals than it holds is refused",
            [](FakeDisplay& d) { d.claimed_visuals = 65535; }, Outcome::Refused, {} },
        HostileCase {
            "without monitors, screen resources with more outputs than they hold count as none",
            [](FakeDisplay& d) {
                d.monitors = false;
                d.claimed_resource_outputs = 1000;
            },
            Outcome::Shown, on_the_root },
        HostileCase {
            "without monitors, screen resources with more modes than they hold count as none",
            [](FakeDisplay& d) {
                d.monitors = false;
                d.claimed_modes = 50;
            },
            Outcome::Shown, on_the_root },
        HostileCase { "without monitors, a CRTC with more outputs than it holds counts as none",
            [](FakeDisplay& d) {
                d.monitors = false;
                d.claimed_crtc_outputs = 5;
            },
            Outcome::Shown, on_the_root },
        // NOTE: a read past this reply shows only under AddressSanitizer: the windows read
        // there are asked about and found to hold nothing.
        HostileCase { "a window tree with more children than it holds counts as none",
            [](FakeDisplay& d) { d.claimed_children = 4000; }, Outcome::Shown, on_the_crtc },
        HostileCase { "properties with more values than they hold count as none",
            [](FakeDisplay& d) { d.claimed_property_values = 100000; }, Outcome::Shown,
            on_the_crtc },
        HostileCase { "the monitor list decides over the outputs", SmallMonitor, Outcome::Shown,
            on_the_monitor },
        HostileCase { "a server that refuses the monitor list is shown on its outputs",
            [](FakeDisplay& d) {
                SmallMonitor(d);
                d.monitors = false;
            },
            Outcome::Shown, on_the_crtc },
        HostileCase { "a monitor list with more monitors than it holds counts as none",
            [](FakeDisplay& d) {
                SmallMonitor(d);
                d.claimed_monitors = 100000;
            },
            Outcome::Shown, on_the_crtc },
        HostileCase { "a monitor with more outputs than it holds counts as none",
            [](FakeDisplay& d) {
                SmallMonitor(d);
                d.claimed_monitor_outputs = 2;
            },
            Outcome::Shown, on_the_crtc },
        HostileCase { "resources that say 192 dpi show the bar at scale 2 on the CRTC",
            [](FakeDisplay& d) { d.resources = "Xft.dpi:\t192\n"; }, Outcome::Shown,
            on_the_crtc_at_scale_2 },
        HostileCase { "resources longer than they hold count as none",
            [](FakeDisplay& d) {
                d.resources = "Xft.dpi:\t192\n";
                d.claimed_resources_bytes = 4096;
            },
            Outcome::Shown, on_the_crtc }),
    CaseName<HostileCase>);

} // namespace
