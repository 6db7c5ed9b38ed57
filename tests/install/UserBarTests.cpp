// lintra-user against an installed tree (moved after the install), in a temporary HOME: the
// user's bar that the autostart entry starts, modules linked in and taken out, the copy of
// the program refreshed after an upgrade, --remove, a HOME that cannot be written, and, on a
// real X server as an unprivileged user, what the README promises: install, run lintra-user,
// link the command module in with a three-line settings file, restart, and see its text.
#include "tests/install/InstallTesting.h"

#include <nelk/app.h>
#include <nelk/version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef NELK_WITH_X11
#include "tests/x11/XServer.h"
#endif

using namespace install_testing;
namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The words of a desktop entry's Exec value, as a session reads them: the value's escapes
// first (\\ \s \n \t \r), then words split at spaces, double quotes holding a word together with
// \" \` \$ \\ inside them.
std::vector<std::string> ExecWords(const std::string& entry)
{
    std::istringstream lines(entry);
    std::string value;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0)
            value = line.substr(5);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            unescaped += next == 's' ? ' '
                : next == 'n'        ? '\n'
                : next == 't'        ? '\t'
                : next == 'r'        ? '\r'
                                     : next;
        } else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            unescaped += '%';
            i++;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (size_t i = 0; i < unescaped.size(); i++) {
        char c = unescaped[i];
        if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            word += unescaped[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !word.empty())
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.empty())
        words.push_back(word);
    return words;
}

class UserBar : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tree.Prefix().empty()) << tree.Error(); }

    fs::path LintraUser() const { return tree.Bin() / "lintra-user"; }
    fs::path Own() const { return home.Path() / ".local/share/lintra"; }
    fs::path Entry() const { return home.Path() / ".config/autostart/lintra.desktop"; }
    std::vector<std::string> Environment(const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> settings = { "HOME=" + home.Path().string(), "XDG_DATA_HOME",
            "XDG_CONFIG_HOME", "PATH=/usr/bin:/bin" };
        settings.insert(settings.end(), more.begin(), more.end());
        return app_testing::PlainEnvironment(settings);
    }
    // lintra-user with these arguments and no display, to its end.
    app_testing::ProcessResult Run(const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> words = { LintraUser().string() };
        words.insert(words.end(), arguments.begin(), arguments.end());
        return app_testing::RunProcess(words, Environment(), home.Path(), 30000);
    }

    // The words run on a 640 x 480 offscreen display until its snapshot shows count frames
    // (or the bound), then ended with SIGTERM: the frames' widths.
    std::vector<int> FramesShownBy(const std::vector<std::string>& words, size_t count)
    {
        fs::path snapshot = shots.Path() / ("shot-" + std::to_string(++runs) + ".png");
        std::vector<std::string> settings = Environment({ "NELK_DISPLAY=offscreen",
            "NELK_OFFSCREEN_SIZE=640x480", "NELK_OFFSCREEN_SNAPSHOT=" + snapshot.string() });
        std::vector<char*> environment, arguments;
        for (auto& setting : settings)
            environment.push_back(setting.data());
        environment.push_back(nullptr);
        std::vector<std::string> copy = words;
        for (auto& word : copy)
            arguments.push_back(word.data());
        arguments.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, arguments[0], nullptr, nullptr, arguments.data(), environment.data())
            != 0)
            return {};
        std::vector<int> widths = WaitForLaidOutFrames(shots.Path(), snapshot, count);
        kill(pid, SIGTERM);
        int status = app_testing::WaitForExit(pid, 30000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the bar ended: " << app_testing::DescribeStatus(status);
        return widths;
    }

    InstalledTree tree;
    app_testing::TempFolder home;
    app_testing::TempFolder shots;
    int runs = 0;
};

TEST_F(UserBar, TheAutostartEntryStartsTheUsersBarWithTheStockModules)
{
    std::vector<int> built = FramesOfTheBuiltBar(StockModules());
    ASSERT_EQ(built.size(), FramesShownHere(StockModules()));
    EXPECT_EQ(FramesShownBy({ LintraUser().string() }, built.size()), built)
        << "lintra-user starts a bar with the stock modules";

    // The layout: a real copy of the program, the kit linked, the stock modules linked in order.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Own() / "lintra")));
    EXPECT_TRUE(Contents(Own() / "lintra") == Contents(tree.Prefix() / "lib/lintra/lintra"))
        << "the copy is the installed program";
    EXPECT_EQ(fs::canonical(Own() / ("lib/libnelk.so." + std::to_string(N_ABI_VERSION))),
        fs::canonical(tree.LibDir() / ("libnelk.so." + std::to_string(N_ABI_VERSION))));
    std::vector<std::string> linked;
    for (const auto& entry : fs::directory_iterator(Own() / "modules")) {
        EXPECT_TRUE(entry.is_symlink()) << entry.path();
        EXPECT_EQ(fs::read_symlink(entry.path()), tree.Modules() / entry.path().filename());
        linked.push_back(entry.path().filename().string());
    }
    std::sort(linked.begin(), linked.end());
    EXPECT_EQ(linked, StockModules());

    // What the session does at the next login: the entry's command line.
    std::string entry = Contents(Entry());
    EXPECT_NE(entry.find("NoDisplay=true"), std::string::npos) << entry;
    std::vector<std::string> command = ExecWords(entry);
    ASSERT_EQ(command, std::vector<std::string> { LintraUser().string() }) << entry;
    EXPECT_EQ(FramesShownBy(command, built.size()), built)
        << "the autostart entry's command line starts the same bar";
}

TEST_F(UserBar, AModuleLinkedInAppearsAndOneTakenOutGoes)
{
    size_t stock = FramesShownHere(StockModules());
    ASSERT_EQ(Run().status, 0) << "set up, then the bar finds no display and ends";
    fs::create_symlink(tree.Modules() / "command.so", Own() / "modules/60-hello.so");
    std::ofstream(Own() / "modules/60-hello.conf") << "exec = echo hello\ninterval = once\n";
    std::vector<int> with = FramesShownBy({ LintraUser().string() }, stock + 1);
    ASSERT_EQ(with.size(), stock + 1) << "the linked module shows a frame";
    EXPECT_GT(with.back(), 8) << "after the stock ones, with something in it";

    fs::remove(Own() / "modules/30-network.so");
    std::vector<int> without = FramesShownBy({ LintraUser().string() }, stock);
    EXPECT_EQ(without.size(), stock) << "the module whose link was removed is gone";
    ASSERT_EQ(Run().status, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Own() / "modules/30-network.so")))
        << "a stock module taken out stays out";
}

TEST_F(UserBar, TheCopyIsRefreshedWholeWhenTheInstalledProgramChanges)
{
    ASSERT_EQ(Run().status, 0);
    struct stat before;
    ASSERT_EQ(stat((Own() / "lintra").c_str(), &before), 0);
    ASSERT_EQ(Run().status, 0);
    struct stat same;
    ASSERT_EQ(stat((Own() / "lintra").c_str(), &same), 0);
    EXPECT_EQ(same.st_ino, before.st_ino) << "an unchanged program is not copied again";

    // An upgrade: the installed program changes (a few bytes past its end change nothing of
    // how it runs).
    fs::path installed = tree.Prefix() / "lib/lintra/lintra";
    std::ofstream(installed, std::ios::app | std::ios::binary) << "upgraded";
    app_testing::ProcessResult run = Run();
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat after;
    ASSERT_EQ(stat((Own() / "lintra").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the copy's place";
    EXPECT_TRUE(Contents(Own() / "lintra") == Contents(installed)) << "the copy is the new program";
    EXPECT_EQ(after.st_mode & 0777, 0755u);
    for (const auto& entry : fs::directory_iterator(Own()))
        EXPECT_NE(entry.path().filename().string()[0], '.')
            << "no temporary file is left: " << entry.path();

    // Another build of the same size: the bytes tell it apart.
    {
        std::fstream program(installed, std::ios::in | std::ios::out | std::ios::binary);
        program.seekp(-1, std::ios::end);
        program << 'D';
    }
    ASSERT_EQ(fs::file_size(installed), fs::file_size(Own() / "lintra"));
    ASSERT_EQ(Run().status, 0);
    EXPECT_TRUE(Contents(Own() / "lintra") == Contents(installed))
        << "a program of the same size but other bytes is copied again";
    EXPECT_EQ(FramesShownBy({ LintraUser().string() }, FramesShownHere(StockModules())).size(),
        FramesShownHere(StockModules()))
        << "the refreshed copy runs";
}

TEST_F(UserBar, RemoveKeepsWhatThePersonAddedUnlessAskedForAll)
{
    ASSERT_EQ(Run().status, 0);
    std::ofstream(Own() / "modules/70-mine.so") << "my own module";
    std::ofstream(Own() / "modules/60-weather.conf") << "exec = curl -s wttr.in\n";
    fs::create_symlink(tree.Modules() / "command.so", Own() / "modules/60-weather.so");

    app_testing::ProcessResult removed = Run({ "--remove" });
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_FALSE(fs::exists(Entry())) << "the autostart entry is gone";
    EXPECT_FALSE(fs::exists(Own() / "lintra"));
    EXPECT_FALSE(fs::exists(Own() / "lib"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Own() / "modules"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string> { "60-weather.conf", "60-weather.so", "70-mine.so" }))
        << "the stock links go; the person's own module, link and settings stay";
    EXPECT_EQ(std::count(removed.err.begin(), removed.err.end(), '\n'), 1) << removed.err;
    EXPECT_NE(removed.err.find("kept 3"), std::string::npos) << removed.err;

    app_testing::ProcessResult all = Run({ "--remove", "--all" });
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_FALSE(fs::exists(Own())) << "--all takes everything";
    EXPECT_TRUE(fs::is_directory(home.Path() / ".local/share")) << "and nothing above it";

    app_testing::ProcessResult bad = Run({ "--all" });
    EXPECT_EQ(bad.status, 2) << "--all alone is no command";
}

// Runs as an unprivileged user: as root every folder can be written.
std::vector<std::string> AsUnprivileged(std::vector<std::string> words)
{
    if (geteuid() == 0)
        words.insert(words.begin(),
            { "/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--" });
    return words;
}

// A tree and a folder that an unprivileged user can read and enter.
void OpenForAll(const fs::path& path)
{
    for (fs::path folder = path; folder != folder.parent_path() && folder != "/tmp";
         folder = folder.parent_path())
        fs::permissions(folder,
            fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read
                | fs::perms::group_exec,
            fs::perm_options::add);
}

TEST_F(UserBar, AHomeThatCannotBeWrittenGivesOneClearLineAndStatusOne)
{
    OpenForAll(tree.Prefix());
    OpenForAll(home.Path());
    fs::permissions(home.Path(),
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> words = AsUnprivileged({ LintraUser().string() });
    app_testing::ProcessResult run = app_testing::RunProcess(words, Environment(), "/", 30000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("lintra-user: cannot make your bar's folder " + Own().string(), 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
}

#ifdef NELK_WITH_X11

// The README's promise, as a person without root would keep it: an installed bar, lintra-user,
// the command module linked in under a new name with three lines of settings, a restart, and
// its text in the bar.
TEST_F(UserBar, APersonLinksTheCommandModuleInAndSeesItsTextAfterARestart)
{
    using x11test::XClient;
    using x11test::XServer;
    XServer server(XServer::Kind::Xvfb, 640, 480);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    XClient client(server.Name());
    ASSERT_TRUE(client.IsConnected());
    OpenForAll(tree.Prefix());
    OpenForAll(home.Path());
    if (geteuid() == 0) {
        ASSERT_EQ(chown(home.Path().c_str(), 65534, 65534), 0) << "the home is nobody's";
    }
    std::vector<std::string> on_x = { "DISPLAY=" + server.Name() };
    auto run_as_person = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> words = { LintraUser().string() };
        words.insert(words.end(), arguments.begin(), arguments.end());
        return app_testing::RunProcess(AsUnprivileged(words), Environment(on_x), "/", 30000);
    };

    // lintra-user: the bar of one's own, in the foreground.
    std::vector<std::string> words = AsUnprivileged({ LintraUser().string() });
    std::vector<std::string> settings = Environment(on_x);
    std::vector<char*> arguments, environment;
    for (auto& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    for (auto& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    pid_t first = -1;
    ASSERT_EQ(
        posix_spawn(&first, arguments[0], nullptr, nullptr, arguments.data(), environment.data()),
        0);
    // The bar maps before its fonts are ready, its text frames narrow and empty; it is laid
    // out for its text once its last frame shows the stock modules' text colour (the bars of
    // its letters), which no bevel has.
    auto dark = [](uint32_t pixel) { return pixel == 0xff282828u; };
    auto with_text = [&](xcb_window_t window) {
        auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(x11test::wait_ms);
        for (;;) {
            // The pixels count only while the window kept the size they were read at.
            x11test::Geometry geometry = client.GeometryOf(window);
            std::vector<uint32_t> last
                = client.Pixels(window, geometry.width - 30, 4, 26, geometry.height - 8);
            bool laid_out = std::any_of(last.begin(), last.end(), dark)
                && client.GeometryOf(window) == geometry;
            if (laid_out || std::chrono::steady_clock::now() > deadline)
                return geometry;
        }
    };
    xcb_window_t window = client.WaitForMappedWindow(first);
    ASSERT_NE(window, XCB_NONE) << "the person's bar never showed";
    x11test::Geometry before = with_text(window);

    // The command module under a new name, with three lines of settings.
    fs::create_symlink(tree.Modules() / "command.so", Own() / "modules/60-hello.so");
    std::ofstream(Own() / "modules/60-hello.conf")
        << "exec = echo hello from $LINTRA_MODULE\ninterval = once\nformat = [{}]\n";
    if (geteuid() == 0) {
        ASSERT_EQ(lchown((Own() / "modules/60-hello.so").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((Own() / "modules/60-hello.conf").c_str(), 65534, 65534), 0);
    }

    app_testing::ProcessResult restarted = run_as_person({ "--restart" });
    ASSERT_EQ(restarted.status, 0) << restarted.err;
    EXPECT_EQ(app_testing::WaitForExit(first, 10000), 0) << "the first bar ended with status 0";
    int64 running = 0;
    setenv("DISPLAY", server.Name().c_str(), 1);
    setenv("NELK_DISPLAY", "x11", 1);
    ASSERT_EQ(get_running_instance("application/x-vnd.Nelk-Lintra", &running), N_OK);
    ASSERT_GT(running, 0) << "a bar holds the display after the restart";
    EXPECT_NE(running, first);
    xcb_window_t again = client.WaitForMappedWindow(pid_t(running));
    ASSERT_NE(again, XCB_NONE) << "the restarted bar never showed";
    x11test::Geometry after = with_text(again);
    EXPECT_GT(after.width, before.width + 20) << "one more frame, with text in it";
    EXPECT_EQ(after.x + after.width, 640) << "at the corner";

    // The new frame is the last: its text is dark on the frame's grey.
    std::vector<uint32_t> pixels = client.Pixels(again, after.width - 30, 4, 26, after.height - 8);
    EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), dark))
        << "the command's text shows in the bar";

    app_testing::ProcessResult quit = run_as_person({ "--quit" });
    EXPECT_EQ(quit.status, 0) << quit.err;
    int64 left = -1;
    ASSERT_EQ(get_running_instance("application/x-vnd.Nelk-Lintra", &left), N_OK);
    EXPECT_EQ(left, 0) << "--quit ended the bar";
    if (left == running)
        kill(pid_t(running), SIGKILL); // the bar this test started, should --quit have failed
}

#endif

} // namespace
