// The Wayland display's pure rules, without a compositor: what a window's type, flags and
// workspaces ask of the layer shell, which output is the main screen, and the margins that
// place a surface at a frame, and the scale that windows draw at.
#include "display/wayland/MainScreen.h"
#include "display/wayland/WindowPolicy.h"
#include "tests/support/Sway.h"

#include <nelk/interface.h>

#include <gtest/gtest.h>

#include <limits>

namespace nelk::display::wayland {

// gtest finds this by argument-dependent lookup when a check on a WindowPolicy fails, so it has to
// stay in the namespace of the type; moved to the unnamed namespace below, it would not be found.
void PrintTo(const WindowPolicy& p, std::ostream* out)
{
    // The layer, anchor, keyboard and zone are printed only for a policy that is neither refused
    // nor a popup.
    if (p.role == Role::Refused) {
        *out << "refused";
        return;
    }
    if (p.role == Role::Popup) {
        *out << "popup";
        return;
    }
    *out << "layer " << uint32(p.layer) << ", anchor " << p.anchor << ", keyboard "
         << uint32(p.keyboard) << ", exclusive zone " << p.exclusive_zone;
}

// Right comes before bottom, the same order as in the margin rows below, so { 456, 396 } reads as
// right 456, bottom 396.
void PrintTo(const Margins& m, std::ostream* out)
{
    *out << "right " << m.right << ", bottom " << m.bottom;
}

// Windows draw at the main output's wl_output scale: a whole number from 1 to 8, 1 before the
// output said one or when it said nonsense.
TEST(WaylandScale, IsTheMainOutputsWholeScaleHeldFromOneToEight)
{
    // Only the scale is set, so the state has neither geometry nor mode: the scale has to come out
    // right without them. The result is wrapped because ScaleOf is also asked about having no
    // output at all.
    auto with_scale = [](int32 factor) {
        OutputState output;
        output.scale = factor;
        return std::optional<OutputState>(output);
    };
    EXPECT_EQ(ScaleOf(std::nullopt), Scale::Whole(1)) << "no main output";
    EXPECT_EQ(ScaleOf(OutputState {}), Scale::Whole(1)) << "an output that said no scale";
    EXPECT_EQ(ScaleOf(with_scale(2)), Scale::Whole(2));
    EXPECT_EQ(ScaleOf(with_scale(3)), Scale::Whole(3));
    EXPECT_EQ(ScaleOf(with_scale(0)), Scale::Whole(1)) << "0 is no scale";
    EXPECT_EQ(ScaleOf(with_scale(-2)), Scale::Whole(1));
    // The upper bound clamps and does not reject: 64 becomes 8, while 0 and -2 above come out as
    // 1.
    EXPECT_EQ(ScaleOf(with_scale(64)), Scale::Whole(8)) << "past 8 the buffers are too large";
}

} // namespace nelk::display::wayland

namespace {

using namespace nelk::display::wayland;
using wltest::CaseName;

// The parent flag is last and has a default, so rows that are not about ownership can leave it out
// of their braces.
struct PolicyCase {
    const char* name;
    int32 type;
    uint32 flags;
    uint32 workspaces;
    WindowPolicy policy;
    bool parent = false; // the window belongs to another
};

void PrintTo(const PolicyCase& c, std::ostream* out)
{
    *out << c.name;
}

// This relies on a default-made WindowPolicy being the refused one; a change to the defaults of
// that struct changes what the refusal rows expect.
constexpr WindowPolicy refused {};
// Anchored to the bottom and right edges, which is why the margins tested further down are counted
// from those two edges.
constexpr WindowPolicy corner { Role::Layer, Layer::Top, anchor_bottom | anchor_right,
    Keyboard::None, 0 };
constexpr WindowPolicy corner_below { Role::Layer, Layer::Bottom, anchor_bottom | anchor_right,
    Keyboard::None, 0 };
constexpr WindowPolicy popup { Role::Popup };

// Each table has a fixture class of its own, because the class ties the row type to the suite name
// that TEST_P and INSTANTIATE_TEST_SUITE_P share.
class WaylandWindowPolicy : public ::testing::TestWithParam<PolicyCase> { };

TEST_P(WaylandWindowPolicy, FollowsTheWindowsTypeAndFlags)
{
    const PolicyCase& c = GetParam();
    EXPECT_EQ(PolicyFor(c.type, c.flags, c.workspaces, c.parent), c.policy) << c.name;
}

// The rows vary one input at a time against the corner window. The floating window carries
// N_AVOID_FRONT and is still refused, so the type decides before that flag does, and the last row
// shows that a parent does not turn a bordered window into a popup. The last argument turns a row
// into its test name, and gtest needs those to be unique within a suite.
INSTANTIATE_TEST_SUITE_P(Wayland, WaylandWindowPolicy,
    ::testing::Values(
        PolicyCase { "a window without a title tab is a top-layer surface at the corner",
            N_BORDERED_WINDOW, N_WILL_ACCEPT_FIRST_CLICK, N_CURRENT_WORKSPACE, corner },
        PolicyCase {
            "on every workspace it is the same", N_BORDERED_WINDOW, 0, N_ALL_WORKSPACES, corner },
        PolicyCase { "and on one workspace too: a layer surface is on all of them",
            N_BORDERED_WINDOW, 0, 1u << 3, corner },
        PolicyCase { "one that avoids the front is in the bottom layer", N_BORDERED_WINDOW,
            N_AVOID_FRONT | N_WILL_ACCEPT_FIRST_CLICK, N_CURRENT_WORKSPACE, corner_below },
        PolicyCase {
            "a titled window is refused", N_TITLED_WINDOW, 0, N_CURRENT_WORKSPACE, refused },
        PolicyCase { "a document window too", N_DOCUMENT_WINDOW, 0, N_CURRENT_WORKSPACE, refused },
        PolicyCase { "a modal window too", N_MODAL_WINDOW, 0, N_CURRENT_WORKSPACE, refused },
        PolicyCase {
            "a floating window too", N_FLOATING_WINDOW, N_AVOID_FRONT, N_ALL_WORKSPACES, refused },
        PolicyCase { "an untyped window too", N_UNTYPED_WINDOW, 0, N_CURRENT_WORKSPACE, refused },
        PolicyCase { "a type the kit does not know too", 7, 0, N_CURRENT_WORKSPACE, refused },
        PolicyCase { "a tooltip is a popup of the window it belongs to", N_TOOLTIP_WINDOW, 0,
            N_ALL_WORKSPACES, popup, true },
        PolicyCase {
            "whatever its flags say", N_TOOLTIP_WINDOW, N_AVOID_FRONT, 1u << 3, popup, true },
        PolicyCase { "a tooltip that belongs to no window is refused", N_TOOLTIP_WINDOW, 0,
            N_ALL_WORKSPACES, refused },
        PolicyCase { "a window of another type with a parent is what its type says",
            N_BORDERED_WINDOW, 0, N_CURRENT_WORKSPACE, corner, true }),
    CaseName<PolicyCase>);

// An empty area means that AreaOf must give none for this state.
struct OutputCase {
    const char* name;
    OutputState state;
    std::optional<OutputArea> area;
};

void PrintTo(const OutputCase& c, std::ostream* out)
{
    *out << c.name;
}

// Width and height are the mode as the output sends it, before transform and scale. The transform
// uses wl_output's numbers, where the odd ones are the quarter turns.
OutputState Mode(int32 x, int32 y, int32 width, int32 height, int32 transform = 0, int32 scale = 1)
{
    OutputState state;
    state.has_geometry = true;
    state.x = x;
    state.y = y;
    state.transform = transform;
    state.has_mode = true;
    state.mode_width = width;
    state.mode_height = height;
    state.scale = scale;
    return state;
}

// Takes the state by value and returns the changed copy, so a row can wrap it around Mode and keep
// the mode's fields beside the logical ones.
OutputState Logical(OutputState state, int32 x, int32 y, int32 width, int32 height)
{
    state.has_logical_position = true;
    state.logical_x = x;
    state.logical_y = y;
    state.has_logical_size = true;
    state.logical_width = width;
    state.logical_height = height;
    return state;
}

class WaylandOutputArea : public ::testing::TestWithParam<OutputCase> { };

TEST_P(WaylandOutputArea, IsTheLogicalAreaElseTheMode)
{
    const OutputCase& c = GetParam();
    std::optional<OutputArea> area = AreaOf(c.state);
    // This has to stop the test on a mismatch: past it, a found area means that the row has one
    // too, so both can be dereferenced.
    ASSERT_EQ(area.has_value(), c.area.has_value()) << c.name;
    if (area) {
        EXPECT_EQ(*area, *c.area) << c.name << ": got " << area->width << " x " << area->height
                                  << " at (" << area->x << ", " << area->y << ")";
    }
}

// In the row where the logical area wins, the mode alone would give 2560 / 2 by 1440 / 2, the same
// 1280 x 720, so it is the position 1920 against 0 that tells the two sources apart. The scale
// divides the size only: the mode at x 640 with scale 2 stays at 640.
INSTANTIATE_TEST_SUITE_P(Wayland, WaylandOutputArea,
    ::testing::Values(OutputCase { "a mode at its position", Mode(0, 0, 640, 480),
                          OutputArea { 0, 0, 640, 480 } },
        OutputCase { "the logical area wins over the mode",
            Logical(Mode(0, 0, 2560, 1440, 0, 2), 1920, 0, 1280, 720),
            OutputArea { 1920, 0, 1280, 720 } },
        OutputCase { "a quarter turn swaps the mode's sides", Mode(0, 0, 1920, 1080, 1),
            OutputArea { 0, 0, 1080, 1920 } },
        OutputCase { "the flipped quarter turn too", Mode(0, 0, 1920, 1080, 7),
            OutputArea { 0, 0, 1080, 1920 } },
        OutputCase {
            "a half turn keeps them", Mode(0, 0, 1920, 1080, 2), OutputArea { 0, 0, 1920, 1080 } },
        OutputCase { "the scale divides the mode", Mode(640, 0, 2560, 1440, 0, 2),
            OutputArea { 640, 0, 1280, 720 } },
        OutputCase { "a scale below one counts as one", Mode(0, 0, 800, 600, 0, -3),
            OutputArea { 0, 0, 800, 600 } },
        OutputCase { "an output without a mode is left out", OutputState {}, std::nullopt },
        OutputCase { "so is a mode of no size", Mode(0, 0, 0, 480), std::nullopt },
        OutputCase { "or of a negative one", Mode(0, 0, 640, -480), std::nullopt }),
    CaseName<OutputCase>);

TEST(WaylandMainOutput, IsTheOneAtTheOriginElseTheFirst)
{
    OutputArea left { -1280, 0, 1280, 1024 }, origin { 0, 0, 1920, 1080 },
        right { 1920, 0, 800, 600 };
    using Areas = std::vector<std::optional<OutputArea>>;
    EXPECT_EQ(ChooseMainOutput(Areas { left, origin, right }), std::optional<size_t>(1))
        << "the output at (0, 0) is the main screen wherever it is in the list";
    // The index counts the empty slot, and list order decides, not position: right is chosen at
    // index 1 although left lies further left.
    EXPECT_EQ(ChooseMainOutput(Areas { std::nullopt, right, left }), std::optional<size_t>(1))
        << "without one at (0, 0), the first output that has said where it is";
    EXPECT_EQ(ChooseMainOutput(Areas { std::nullopt }), std::nullopt) << "none said all";
    EXPECT_EQ(ChooseMainOutput(Areas {}), std::nullopt) << "no output at all";
    // The last pixel is origin plus size less one: 0 + 1920 - 1 = 1919.
    EXPECT_EQ(FrameOf(origin), NRect(0, 0, 1919, 1079)) << "the frame is inclusive";
    EXPECT_EQ(FrameOf(right), NRect(1920, 0, 2719, 599));
    EXPECT_TRUE(FrameOf(std::nullopt).Width() < 0) << "no output: an empty frame";
    // The right edge would be 10 below the int32 maximum plus 99, which 32-bit arithmetic cannot
    // hold.
    OutputArea vast { std::numeric_limits<int32>::max() - 10, 0, 100, 100 };
    EXPECT_EQ(FrameOf(vast).right, float(std::numeric_limits<int32>::max() - 1))
        << "an area at the end of the range stops there";
}

// x and y are the wanted top-left corner in the same coordinates as the screen, whose right and
// bottom are inclusive.
struct MarginCase {
    const char* name;
    int32 x, y, width, height;
    NRect screen;
    Margins margins;
};

void PrintTo(const MarginCase& c, std::ostream* out)
{
    *out << c.name;
}

// Inclusive edges, so this is a screen of 640 x 480.
constexpr NRect small { 0, 0, 639, 479 };

class WaylandMargins : public ::testing::TestWithParam<MarginCase> { };

TEST_P(WaylandMargins, PlaceTheSurfaceAtItsFrame)
{
    const MarginCase& c = GetParam();
    EXPECT_EQ(MarginsFor(c.x, c.y, c.width, c.height, c.screen), c.margins) << c.name;
}

// A margin is the screen's far edge plus one, less the position and the size: inside the screen,
// 639 + 1 - 100 - 84 = 456 and 479 + 1 - 50 - 34 = 396. It is then held between minus the
// surface's size and the screen's size: at x 5000 the sum is -4444 and becomes -84, at x -5000 it
// is 5556 and becomes 640. In the last row the sums leave the int32 range before they are held, so
// they need a wider type or an earlier clamp.
INSTANTIATE_TEST_SUITE_P(Wayland, WaylandMargins,
    ::testing::Values(MarginCase { "at the corner: none", 556, 446, 84, 34, small, { 0, 0 } },
        MarginCase { "collapsed: all but 15 columns past the right edge", 625, 446, 84, 34, small,
            { -69, 0 } },
        MarginCase { "inside the screen", 100, 50, 84, 34, small, { 456, 396 } },
        MarginCase {
            "wider than the screen, from its left edge", 0, 446, 2000, 34, small, { -1360, 0 } },
        MarginCase { "on an output away from the origin", 2636, 566, 84, 34,
            NRect(1920, 0, 2719, 599), { 0, 0 } },
        MarginCase { "wholly past the right edge: held at its own width", 5000, 446, 84, 34, small,
            { -84, 0 } },
        MarginCase { "wholly past the left and top edges: held at the output's size", -5000, -5000,
            84, 34, small, { 640, 480 } },
        MarginCase { "at the ends of the range nothing overflows",
            std::numeric_limits<int32>::max(), std::numeric_limits<int32>::min(), 16384, 16384,
            small, { -16384, 480 } }),
    CaseName<MarginCase>);

} // namespace
