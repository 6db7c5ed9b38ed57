/*
 * Checks, without starting an X server, what policy a window gets from its type, flags and
 * workspaces, and how the window manager changes that. One table goes through PolicyFor with no
 * manager given; the other first turns a manager's name into a Manager with ManagerNamed, then
 * asks PolicyFor for that manager. Expected policies are a few constants, or a copy of one altered
 * by With, so each row shows just what differs from its base. The comparison covers a whole policy
 * at once, and the PrintTo functions make a mismatch readable.
 */
#include "XServer.h"
#include "display/x11/WindowPolicy.h"

#include <nelk/interface.h>

#include <gtest/gtest.h>

// What a failing case prints of a policy, in words.
namespace nelk::display::x11 {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WindowPolicy; elsewhere a failure would print the policy's raw bytes.
void PrintTo(const WindowPolicy& p, std::ostream* out)
{
    *out << (p.kind == WindowKind::Dock     ? "dock"
            : p.kind == WindowKind::Tooltip ? "tooltip"
                                            : "normal")
         << (p.override_redirect ? ", override-redirect" : "")
         << (p.hears_pointer ? "" : ", deaf to the pointer")
         << (p.decorated ? ", decorated" : ", no decorations")
         << (p.takes_focus ? ", takes focus" : ", no focus") << (p.fixed_size ? ", fixed size" : "")
         << (p.sticky ? ", sticky" : "") << (p.above ? ", above" : "")
         << (p.skip_taskbar ? ", skip taskbar" : "") << (p.skip_pager ? ", skip pager" : "");
    // Tests whether a desktop is set, not its value: desktop 0 is a real desktop and must be
    // printed, while an empty optional means that no desktop is asked for.
    if (p.desktop)
        *out << ", desktop " << *p.desktop;
    if (p.layer)
        *out << ", layer " << *p.layer;
    *out << (p.kind == WindowKind::Utility ? ", utility" : "")
         << (p.override_redirect ? ", override-redirect" : "")
         << (p.keep_on_top ? ", kept on top" : "") << (p.no_border ? ", no border asked" : "");
}

} // namespace nelk::display::x11

namespace {

using nelk::display::x11::Manager;
using nelk::display::x11::ManagerNamed;
using nelk::display::x11::PolicyFor;
using nelk::display::x11::WindowKind;
using nelk::display::x11::WindowPolicy;
using x11test::CaseName;

// One row of the first table: the three arguments of PolicyFor and the whole policy expected back.
struct Case {
    const char* name;
    int32 type;
    uint32 flags;
    // A mask in which bit n stands for desktop n, or one of the kit's constants for the current
    // workspace or all of them.
    uint32 workspaces;
    WindowPolicy policy;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// { kind, decorated, takes focus, fixed size, sticky, above, skip taskbar, skip pager, desktop,
//   layer, override-redirect, kept on top, no border asked, hears the pointer }
constexpr WindowPolicy normal {};
// Positional, in the order listed above, so a new member in the middle of WindowPolicy shifts
// these values. The last member, hears_pointer, is left to its default here and in dock. Desktop
// 0xffffffff is the window manager hints' value for all desktops, which goes with sticky.
constexpr WindowPolicy normal_everywhere { WindowKind::Normal, true, true, false, true, false,
    false, false, 0xffffffff, std::nullopt, false, false, false };
constexpr WindowPolicy dock { WindowKind::Dock, false, false, true, true, true, true, true,
    0xffffffff, 10, false, false, false };
// Override-redirect: no window manager reads the rest, so nothing else is asked.
constexpr WindowPolicy tooltip { WindowKind::Tooltip, false, false, true, false, false, false,
    false, std::nullopt, std::nullopt, true, false, false, false };

// Takes the policy by value, so the shared constant stays as it is. The plain function pointer
// accepts only lambdas that capture nothing.
WindowPolicy With(WindowPolicy policy, void (*change)(WindowPolicy&))
{
    change(policy);
    return policy;
}

class X11WindowPolicy : public ::testing::TestWithParam<Case> { };

TEST_P(X11WindowPolicy, FollowsTheWindowsTypeFlagsAndWorkspaces)
{
    const Case& c = GetParam();
    EXPECT_EQ(PolicyFor(c.type, c.flags, c.workspaces), c.policy) << c.name;
}

// With several workspaces the lowest set bit wins: (1u << 3) | (1u << 5) is 40, whose lowest bit
// is 3, so desktop 3 is expected. The mask 1u gives desktop 0, which is not the same as no
// desktop. Type 7 stands for any value outside the kit's types and falls back to a normal window.
INSTANTIATE_TEST_SUITE_P(X11, X11WindowPolicy,
    ::testing::Values(Case { "a window without a title tab is a dock on every desktop",
                          N_BORDERED_WINDOW, N_WILL_ACCEPT_FIRST_CLICK, N_CURRENT_WORKSPACE, dock },
        Case { "a dock asked for every desktop is the same", N_BORDERED_WINDOW, 0, N_ALL_WORKSPACES,
            dock },
        Case { "a dock that avoids the front is not above, nor above the docks", N_BORDERED_WINDOW,
            N_AVOID_FRONT, N_CURRENT_WORKSPACE,
            With(dock,
                [](WindowPolicy& p) {
                    // Both go together: a dock that avoids the front gives up the above state and
                    // also the layer that dock carries.
                    p.above = false;
                    p.layer.reset();
                }) },
        Case { "a dock on one workspace is on its desktop only", N_BORDERED_WINDOW, 0, 1u << 2,
            With(dock,
                [](WindowPolicy& p) {
                    // Bit 2 of the mask names desktop 2, so the all-desktops value and sticky must
                    // both go; either one left would still ask for every desktop.
                    p.sticky = false;
                    p.desktop = 2;
                }) },
        Case { "a titled window is a normal window on the current desktop", N_TITLED_WINDOW, 0,
            N_CURRENT_WORKSPACE, normal },
        Case { "a document window too", N_DOCUMENT_WINDOW, N_NOT_CLOSABLE, N_CURRENT_WORKSPACE,
            normal },
        Case { "a modal window too", N_MODAL_WINDOW, 0, N_CURRENT_WORKSPACE, normal },
        Case { "a floating window too", N_FLOATING_WINDOW, 0, N_CURRENT_WORKSPACE, normal },
        Case { "an untyped window too", N_UNTYPED_WINDOW, 0, N_CURRENT_WORKSPACE, normal },
        Case { "a type the kit does not know too", 7, 0, N_CURRENT_WORKSPACE, normal },
        Case { "a normal window on every workspace is sticky", N_TITLED_WINDOW, 0, N_ALL_WORKSPACES,
            normal_everywhere },
        Case { "several workspaces: the desktop of the lowest one", N_TITLED_WINDOW, 0,
            (1u << 3) | (1u << 5), With(normal, [](WindowPolicy& p) { p.desktop = 3; }) },
        Case { "the first workspace is desktop 0", N_FLOATING_WINDOW, N_AVOID_FRONT, 1u,
            With(normal, [](WindowPolicy& p) { p.desktop = 0; }) },
        Case { "the last workspace is desktop 31", N_TITLED_WINDOW, 0, 1u << 31,
            With(normal, [](WindowPolicy& p) { p.desktop = 31; }) },
        Case { "a tooltip is override-redirect and deaf to the pointer", N_TOOLTIP_WINDOW, 0,
            N_ALL_WORKSPACES, tooltip },
        Case { "whatever its flags and workspaces say", N_TOOLTIP_WINDOW, N_AVOID_FRONT, 1u << 2,
            tooltip }),
    CaseName<Case>);

// What a window without a title tab is under each window manager (WindowPolicy.h says why);
// a titled window and a tooltip are the same under every one.
struct ManagerCase {
    const char* name;
    const char* wm_name; // as the manager's check window gives it
    // Expected from ManagerNamed, and also handed straight to PolicyFor for the titled window and
    // the tooltip.
    Manager manager;
    // Expected for the window without a title tab only; the other two types are compared with
    // normal and tooltip.
    WindowPolicy policy;
};

void PrintTo(const ManagerCase& c, std::ostream* out)
{
    *out << c.name;
}

class X11WindowPolicyPerManager : public ::testing::TestWithParam<ManagerCase> { };

TEST_P(X11WindowPolicyPerManager, NamesTheManagerAndGivesItWhatItNeeds)
{
    const ManagerCase& c = GetParam();
    EXPECT_EQ(ManagerNamed(c.wm_name), c.manager) << c.name << ": the manager's name";
    // Goes from the name to the policy in one step, as opposed to the two checks below, which take
    // the manager from the row and so still hold when a name is not recognized.
    EXPECT_EQ(PolicyFor(N_BORDERED_WINDOW, N_WILL_ACCEPT_FIRST_CLICK, N_CURRENT_WORKSPACE,
                  ManagerNamed(c.wm_name)),
        c.policy)
        << c.name;
    EXPECT_EQ(PolicyFor(N_TITLED_WINDOW, 0, N_CURRENT_WORKSPACE, c.manager), normal)
        << c.name << ": a titled window";
    EXPECT_EQ(PolicyFor(N_TOOLTIP_WINDOW, 0, N_CURRENT_WORKSPACE, c.manager), tooltip)
        << c.name << ": a tooltip";
}

// The IceWM row carries text after the name and must still be recognized, while i3bar must not
// pass for i3, so comparing only the beginning of every name would break the last row.
INSTANTIATE_TEST_SUITE_P(X11, X11WindowPolicyPerManager,
    ::testing::Values(ManagerCase { "no window manager: a dock", "", Manager::None, dock },
        ManagerCase { "one the kit does not know: a dock", "wmaker", Manager::Other, dock },
        ManagerCase { "xfwm4 keeps a dock", "Xfwm4", Manager::Xfwm4, dock },
        ManagerCase { "fluxbox keeps a dock", "Fluxbox", Manager::Fluxbox, dock },
        ManagerCase { "herbstluftwm keeps a dock", "herbstluftwm", Manager::Herbstluftwm, dock },
        ManagerCase { "IceWM, named with its version, keeps a dock above its own docks",
            "IceWM 3.3.1 (Linux 6.1.0/x86_64)", Manager::IceWM, dock },
        ManagerCase { "openbox closes a utility window, not a dock", "Openbox", Manager::Openbox,
            With(dock, [](WindowPolicy& p) { p.kind = WindowKind::Utility; }) },
        ManagerCase { "bspwm floats a utility window above its tiles and closes it", "bspwm",
            Manager::Bspwm, With(dock, [](WindowPolicy& p) { p.kind = WindowKind::Utility; }) },
        ManagerCase { "i3 leaves an override-redirect window alone, which the kit keeps on top",
            "i3", Manager::I3,
            With(dock,
                [](WindowPolicy& p) {
                    // The server does not pass an override-redirect window's map and configure
                    // requests to the manager, so keeping it on top is left to the kit. The other
                    // values of dock are still expected unchanged, unlike those of tooltip.
                    p.override_redirect = true;
                    p.keep_on_top = true;
                }) },
        ManagerCase { "awesome takes its border away when asked", "awesome", Manager::Awesome,
            With(dock, [](WindowPolicy& p) { p.no_border = true; }) },
        ManagerCase { "a name is matched whole: i3 is not i3bar", "i3bar", Manager::Other, dock }),
    CaseName<ManagerCase>);

} // namespace
