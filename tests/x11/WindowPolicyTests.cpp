#include "XServer.h"
#include "display/x11/WindowPolicy.h"

#include <nelk/interface.h>

#include <gtest/gtest.h>

// What a failing case prints of a policy, in words.
namespace nelk::display::x11 {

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
    if (p.desktop)
        *out << ", desktop " << *p.desktop;
}

} // namespace nelk::display::x11

namespace {

using nelk::display::x11::PolicyFor;
using nelk::display::x11::WindowKind;
using nelk::display::x11::WindowPolicy;
using x11test::CaseName;

struct Case {
    const char* name;
    int32 type;
    uint32 flags;
    uint32 workspaces;
    WindowPolicy policy;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// { kind, decorated, takes focus, fixed size, sticky, above, skip taskbar, skip pager, desktop,
//   override-redirect, hears the pointer }
constexpr WindowPolicy normal {};
constexpr WindowPolicy normal_everywhere { WindowKind::Normal, true, true, false, true, false,
    false, false, 0xffffffff };
constexpr WindowPolicy dock { WindowKind::Dock, false, false, true, true, true, true, true,
    0xffffffff };
// Override-redirect: no window manager reads the rest, so nothing else is asked.
constexpr WindowPolicy tooltip { WindowKind::Tooltip, false, false, true, false, false, false,
    false, std::nullopt, true, false };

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

INSTANTIATE_TEST_SUITE_P(X11, X11WindowPolicy,
    ::testing::Values(Case { "a window without a title tab is a dock on every desktop",
                          N_BORDERED_WINDOW, N_WILL_ACCEPT_FIRST_CLICK, N_CURRENT_WORKSPACE, dock },
        Case { "a dock asked for every desktop is the same", N_BORDERED_WINDOW, 0, N_ALL_WORKSPACES,
            dock },
        Case { "a dock that avoids the front is not above", N_BORDERED_WINDOW, N_AVOID_FRONT,
            N_CURRENT_WORKSPACE, With(dock, [](WindowPolicy& p) { p.above = false; }) },
        Case { "a dock on one workspace is on its desktop only", N_BORDERED_WINDOW, 0, 1u << 2,
            With(dock,
                [](WindowPolicy& p) {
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

} // namespace
