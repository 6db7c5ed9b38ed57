// A module's crash on a real X server (Xvfb): the bar comes back without it in a new window,
// the old window is gone with the old connection, the screen shows what a fresh start
// without the module shows, and nothing the bar opened is left over.
#include "tests/crash/CrashTesting.h"
#include "tests/support/Processes.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/wait.h>

using namespace crash_testing;
using app_testing::DescribeStatus;
using app_testing::Lines;

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

// The root's children: every top-level window on a server without a window manager.
std::vector<xcb_window_t> TopLevelWindows(x11test::XClient& client)
{
    std::unique_ptr<xcb_query_tree_reply_t, FreeDeleter> tree(xcb_query_tree_reply(
        client.Connection(), xcb_query_tree(client.Connection(), client.Root()), nullptr));
    if (!tree)
        return {};
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(
        children, children + xcb_query_tree_children_length(tree.get()));
}

// The windows made and destroyed on the root of a server, as a connection of the test's own
// that watches the root's structure sees them.
class RootWatch {
public:
    explicit RootWatch(const std::string& display)
        : connection(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(connection))
            return;
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    ~RootWatch() { xcb_disconnect(connection); }

    // Reads notices until every old window was destroyed and as many made, or the bound
    // passed; what was made and destroyed meanwhile.
    void WaitForReplacement(const std::vector<xcb_window_t>& old_windows,
        std::vector<xcb_window_t>* made, std::vector<xcb_window_t>* destroyed)
    {
        auto deadline = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(process_testing::wait_ms);
        auto replaced = [&] {
            return made->size() >= old_windows.size()
                && std::all_of(old_windows.begin(), old_windows.end(), [&](xcb_window_t old) {
                       return std::find(destroyed->begin(), destroyed->end(), old)
                           != destroyed->end();
                   });
        };
        while (!replaced() && std::chrono::steady_clock::now() < deadline) {
            xcb_flush(connection);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                uint8_t type = event->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY)
                    made->push_back(reinterpret_cast<xcb_create_notify_event_t*>(event)->window);
                if (type == XCB_DESTROY_NOTIFY)
                    destroyed->push_back(
                        reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
                std::free(event);
            }
            pollfd readable = { xcb_get_file_descriptor(connection), POLLIN, 0 };
            if (!replaced())
                poll(&readable, 1, 100);
        }
    }

private:
    xcb_connection_t* connection;
};

class CrashOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        NoCoreFiles();
        server = std::make_unique<x11test::XServer>(x11test::XServer::Kind::Xvfb, 640, 480);
        ASSERT_TRUE(server->IsRunning()) << server->Error();
        client = std::make_unique<x11test::XClient>(server->Name());
        ASSERT_TRUE(client->IsConnected());
    }

    std::vector<std::string> OnThisServer() const
    {
        return { "NELK_DISPLAY=x11", "DISPLAY=" + server->Name() };
    }

    std::unique_ptr<x11test::XServer> server;
    std::unique_ptr<x11test::XClient> client;
};

TEST_F(CrashOnX, TheBarComesBackWithoutTheModuleInANewWindow)
{
    nelk::testing::Image fresh = FreshBarScreen();
    ASSERT_EQ(fresh.width, 640) << "a fresh bar of the two sized modules never drew";
    BarProcess bar;
    AddModules(bar, "timer");
    std::string crasher = CrasherName("timer");
    std::string folder = bar.Folder().Path().string();
    bar.CaptureErrors();
    ASSERT_TRUE(bar.Start({}, OnThisServer()));
    xcb_window_t first = client->WaitForMappedWindow(bar.Pid());
    ASSERT_NE(first, XCB_NONE) << "the bar never mapped its window";
    ASSERT_TRUE(WaitForLogLine(bar, crasher, "ready")) << "the crasher's timer never beat";
    std::vector<xcb_window_t> windows_before = TopLevelWindows(*client);
    Descriptors before = DescriptorsOf(bar.Pid(), folder);
    RootWatch watch(server->Name());

    Trigger(bar, crasher);
    ASSERT_TRUE(WaitForErrors(bar, 1)) << "the guard said nothing on standard error";
    // NOTE: the server may give the new connection the old one's identifiers, so a new
    // window may have an old one's number: what tells is that the old ones were destroyed.
    // The bar's windows are its own and the unmapped one that claims the display for it.
    std::vector<xcb_window_t> made, destroyed;
    watch.WaitForReplacement(windows_before, &made, &destroyed);
    std::sort(destroyed.begin(), destroyed.end());
    std::sort(windows_before.begin(), windows_before.end());
    EXPECT_EQ(destroyed, windows_before)
        << "every window of the old connection goes with it, and nothing else goes";
    EXPECT_EQ(made.size(), windows_before.size()) << "as many new windows as there were";
    xcb_window_t second = client->WaitForMappedWindow(bar.Pid());
    EXPECT_NE(std::find(made.begin(), made.end(), second), made.end())
        << "the restarted bar maps one of its new windows";
    EXPECT_TRUE(client->WaitForPixels(client->Root(), { 0, 0, 640, 480 }, fresh.pixels))
        << "the screen is not what a fresh start without the module shows";
    std::vector<xcb_window_t> windows_after = TopLevelWindows(*client);
    std::sort(windows_after.begin(), windows_after.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(windows_after, made) << "the new windows, and no other, are there";

    EXPECT_EQ(bar.Errors(), std::vector<std::string> { RestartLine(bar, crasher, "SIGSEGV") });
    ASSERT_TRUE(process_testing::WaitUntilAsleep(bar.Pid())) << "the restarted bar never settled";
    Descriptors after = DescriptorsOf(bar.Pid(), folder);
    EXPECT_EQ(after, WithoutTheCrasher(before, crasher))
        << "before the crash:" << Describe(before) << "\nafter it:" << Describe(after);

    bar.Signal(SIGTERM);
    int status = bar.WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
}

TEST_F(CrashOnX, EveryDescriptorTheBarOpensClosesOnExec)
{
    ExpectEveryDescriptorClosesOnExec(OnThisServer());
}

} // namespace
