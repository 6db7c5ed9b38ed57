/*
 * Checks UsableArea as a pure calculation, from a table of cases laid over one fixed root of two
 * monitors of unequal height. Each row gives a monitor, the struts and perhaps a work area, and
 * the single parameterized test compares the result with the rectangle the row expects. Rows share
 * no state, so their order does not matter. The PrintTo overloads only shape what googletest
 * prints.
 */
#include "XServer.h"
#include "display/x11/WorkArea.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace nelk::display {

// Found by argument-dependent lookup, so it has to stay in this namespace rather than the
// anonymous one below.
void PrintTo(const PixelRect& r, std::ostream* out)
{
    *out << "(" << r.left << ", " << r.top << ") to (" << r.right << ", " << r.bottom << ")";
}

} // namespace nelk::display

namespace {

using nelk::display::PixelRect;
using nelk::display::x11::Strut;
using nelk::display::x11::UsableArea;
using nelk::display::x11::WholeEdges;
using x11test::CaseName;

// The table fills this by position: reordering the fields changes what every row means.
struct Case {
    const char* name;
    PixelRect monitor;
    std::vector<Strut> struts;
    // In root coordinates and for the whole root, not one monitor; nullopt stands for no work area
    // at all.
    std::optional<PixelRect> workarea;
    PixelRect usable;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// The root is 3200 x 1080: a 1920 x 1080 monitor at (0, 0) and a 1280 x 1024 one right of it.
constexpr PixelRect left_monitor { 0, 0, 1920, 1080 };
// Right and bottom are exclusive. This monitor ends at row 1024, so 56 rows of the root lie below
// it.
constexpr PixelRect right_monitor { 1920, 0, 3200, 1024 };

// A panel at the bottom of a monitor, as deep as given, along its columns.
Strut BottomPanel(PixelRect monitor, int32 depth)
{
    Strut strut;
    // Struts count from the root's edge, not the monitor's: 24 deep on the right monitor gives
    // 1080 - (1024 - 24) = 80, while 30 deep on the left gives just 30.
    strut.bottom = 1080 - (monitor.bottom - depth);
    strut.bottom_start_x = monitor.left;
    // The strut's last column is inclusive: 1919 for the left monitor, as 1920 is already the
    // right one's first.
    strut.bottom_end_x = monitor.right - 1;
    return strut;
}

class X11WorkArea : public ::testing::TestWithParam<Case> { };

TEST_P(X11WorkArea, IsTheMonitorLessWhatPanelsReserveOnIt)
{
    const Case& c = GetParam();
    EXPECT_EQ(UsableArea(c.monitor, 3200, 1080, c.struts, c.workarea), c.usable) << c.name;
}

// Where the work area repeats the struts, the right panel's strut of 80 leaves rows up to 1080 -
// 80 = 1000, the very bottom the work area gives, so the left monitor keeps all 1080. With no
// strut to account for it, a bottom of 1054 does cut the left monitor.
INSTANTIATE_TEST_SUITE_P(X11, X11WorkArea,
    ::testing::Values(Case { "no strut and no work area: the monitor", left_monitor, {},
                          std::nullopt, left_monitor },
        Case { "a bottom panel on the monitor takes its rows", left_monitor,
            { BottomPanel(left_monitor, 30) }, std::nullopt, { 0, 0, 1920, 1050 } },
        Case { "a panel on the other monitor leaves this one whole", right_monitor,
            { BottomPanel(left_monitor, 30) }, std::nullopt, right_monitor },
        Case { "a panel on the shorter monitor counts from the root's bottom", right_monitor,
            { BottomPanel(right_monitor, 24) }, std::nullopt, { 1920, 0, 3200, 1000 } },
        Case { "panels on two edges both count; the deeper of two on one edge", left_monitor,
            { BottomPanel(left_monitor, 30), BottomPanel(left_monitor, 40),
                WholeEdges(0, 0, 20, 0, 3200, 1080) },
            std::nullopt, { 0, 20, 1920, 1040 } },
        Case { "a whole-edge strut (_NET_WM_STRUT) on the right reaches the right monitor",
            right_monitor, { WholeEdges(0, 50, 0, 0, 3200, 1080) }, std::nullopt,
            { 1920, 0, 3150, 1024 } },
        Case { "a left strut that ends above the monitor's rows is not on it", left_monitor,
            { Strut { 100, 0, 0, 0, -50, -1, 0, 0, 0, 0, 0, 0 } }, std::nullopt, left_monitor },
        Case { "a work area of a manager's own panel, which has no strut, counts", left_monitor, {},
            PixelRect { 0, 0, 3200, 1054 }, { 0, 0, 1920, 1054 } },
        Case { "a work area that says only what the struts say is not used again: the "
               "right monitor's panel leaves the left one whole",
            left_monitor, { BottomPanel(right_monitor, 24) }, PixelRect { 0, 0, 3200, 1000 },
            left_monitor },
        Case { "a work area of the whole root says nothing", left_monitor, {},
            PixelRect { 0, 0, 3200, 1080 }, left_monitor },
        Case { "a work area beside the monitor is ignored", right_monitor, {},
            PixelRect { 0, 0, 1920, 1080 }, right_monitor },
        Case { "struts that swallow the monitor are ignored", left_monitor,
            { BottomPanel(left_monitor, 1080) }, std::nullopt, left_monitor },
        Case { "a strut deeper than the root is ignored", left_monitor,
            { WholeEdges(0, 0, 0, 5000, 3200, 1080) }, std::nullopt, left_monitor },
        Case { "a negative strut (a CARDINAL past int32) is ignored", left_monitor,
            { WholeEdges(-1, 0, 0, 0, 3200, 1080) }, std::nullopt, left_monitor }),
    CaseName<Case>);

} // namespace
