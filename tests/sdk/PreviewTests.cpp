// lintra-preview as a person runs it: a module in, its frame out as a PNG, and a sentence on
// standard error with a non-zero status whenever that cannot be done.
#include "tests/sdk/SdkTesting.h"
#include "tests/support/BarProcess.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace sdk_testing;
namespace fs = std::filesystem;

namespace {

// Runs the preview in folder with these arguments, without any display setting: it needs none.
app_testing::ProcessResult Preview(
    const app_testing::TempFolder& folder, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = { LINTRA_PREVIEW };
    words.insert(words.end(), arguments.begin(), arguments.end());
    return app_testing::RunProcess(
        words, app_testing::PlainEnvironment({ "DISPLAY=:999999" }), folder.Path(), 30000);
}

// Runs a shell command line in folder, the preview named $PREVIEW and the swatch $SWATCH.
app_testing::ProcessResult InShell(const app_testing::TempFolder& folder, const std::string& line)
{
    return app_testing::RunProcess({ "/bin/sh", "-c", line },
        app_testing::PlainEnvironment({ "DISPLAY=:999999", std::string("PREVIEW=") + LINTRA_PREVIEW,
            "SWATCH=" + ExamplePath("swatch.so") }),
        folder.Path(), 30000);
}

std::string Contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The names in a folder that a writer would leave behind: the hidden ones.
std::vector<std::string> HiddenNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name[0] == '.')
            names.push_back(name);
    }
    return names;
}

// Reads a FIFO on a thread of its own until its writer closes it, for at most 30 s.
class FifoReader {
public:
    explicit FifoReader(const fs::path& fifo)
        : descriptor(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
        , thread([this] { Read(); })
    {
    }
    ~FifoReader()
    {
        thread.join();
        if (descriptor >= 0)
            close(descriptor);
    }
    // What it read, once the writer has closed the FIFO.
    std::string Bytes()
    {
        thread.join();
        thread = std::thread([] {});
        return bytes;
    }

private:
    void Read()
    {
        // Before a writer comes, a FIFO read without blocking says nothing, not even its end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (descriptor >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd ready = { descriptor, POLLIN, 0 };
            if (poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[4096];
            ssize_t count = read(descriptor, buffer, sizeof(buffer));
            if (count > 0)
                bytes.append(buffer, size_t(count));
            else if (count == 0 && (ready.revents & POLLHUP))
                return;
        }
    }

    int descriptor;
    std::string bytes;
    std::thread thread;
};

// A tmpfs of one page mounted on a folder while it lives, read-only or filled up: file
// systems that refuse a write. Mounting needs root.
class RefusingFileSystem {
public:
    enum Kind { read_only, full };
    RefusingFileSystem(const fs::path& at, Kind kind)
        : at(at)
    {
        fs::create_directories(at);
        mounted = mount("tmpfs", at.c_str(), "tmpfs", kind == read_only ? MS_RDONLY : 0,
                      "size=4k,mode=0777")
            == 0;
        if (mounted && kind == full) {
            int file = open((at / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            char page[1024] = {};
            while (file >= 0 && write(file, page, sizeof(page)) > 0) { }
            if (file >= 0)
                close(file);
        }
    }
    ~RefusingFileSystem()
    {
        if (mounted)
            umount2(at.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted; }

private:
    fs::path at;
    bool mounted = false;
};

TEST(Preview, WritesTheModuleInItsFrameAsAPng)
{
    app_testing::TempFolder folder;
    app_testing::ProcessResult run
        = Preview(folder, { ExamplePath("swatch.so"), "-o", "picture.png" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("picture.png"), std::string::npos) << "it says where: " << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
    nelk::testing::Image picture = app_testing::ReadPng((folder.Path() / "picture.png").string());
    EXPECT_TRUE(MapMatches(MapOf(picture, SwatchLegend()), SwatchInItsFrame()));

    // By default the picture is named after the module, in the working folder.
    run = Preview(folder, { ExamplePath("swatch.so"), "--size", "320x200" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(app_testing::ReadPng((folder.Path() / "swatch.png").string()), picture);
}

TEST(Preview, EndsAtOnceOnASignalDuringItsWait)
{
    app_testing::TempFolder folder;
    for (int signal : { SIGINT, SIGTERM }) {
        pid_t preview
            = process_testing::Spawn({ LINTRA_PREVIEW, ExamplePath("swatch.so"), "--wait", "60000",
                                         "-o", (folder.Path() / "waited.png").string() },
                { { "DISPLAY", "" } });
        ASSERT_GT(preview, 0);
        ASSERT_TRUE(process_testing::WaitUntilAsleep(preview)) << "the preview never waited";
        kill(preview, signal);
        EXPECT_EQ(process_testing::WaitForExit(preview), 128 + signal) << strsignal(signal);
        process_testing::Stop(preview);
    }
}

TEST(Preview, AppliesTheClicksInOrderThenLetsTimeRun)
{
    app_testing::TempFolder folder;
    // Two clicks widen the stretch from 20 to 44: its frame is 53 pixels wide.
    app_testing::ProcessResult run
        = Preview(folder, { ExamplePath("stretch.so"), "--click", "2,2", "--click=2.5,3" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(app_testing::ReadPng((folder.Path() / "stretch.png").string()).width, 53);

    // The ticker lights a column every 20 ms; half a second lights several.
    run = Preview(folder, { FixturePath("ticker.so"), "--wait", "500", "-o", "ticker.png" });
    ASSERT_EQ(run.status, 0) << run.err;
    nelk::testing::Image ticker = app_testing::ReadPng((folder.Path() / "ticker.png").string());
    ASSERT_EQ(ticker.width, 28);
    int lit = 0;
    for (int32 x = 4; x < 24; x++)
        lit += ticker.At(x, 4) == 0xffffffffu;
    EXPECT_GE(lit, 3) << "the module's timer hardly ran during the wait";
}

TEST(Preview, SaysWhyAModuleCannotBeShownAndWritesNothing)
{
    app_testing::TempFolder folder;
    folder.Write("notes.txt", "not a module\n");
    struct Case {
        std::string module;
        const char* says;
    };
    const Case cases[] = {
        { "notes.txt", "not an add-on" },
        { "missing.so", "not found" },
        { FixturePath("no_entry.so"), "no create_module" },
        { FixturePath("declining.so"), "declined" },
        { FixturePath("other_abi.so"), "built for another version of the kit's ABI" },
    };
    for (const Case& test : cases) {
        app_testing::ProcessResult run = Preview(folder, { test.module, "-o", "out.png" });
        EXPECT_EQ(run.status, 1) << test.module;
        EXPECT_NE(run.err.find(test.says), std::string::npos)
            << test.module << ": \"" << test.says << "\" is not in: " << run.err;
        EXPECT_EQ(run.err.rfind("lintra-preview: " + test.module + ": ", 0), 0u)
            << "the line names the module: " << run.err;
        EXPECT_FALSE(fs::exists(folder.Path() / "out.png")) << test.module;
    }
}

TEST(Preview, SaysSoWhenTheModulesHooksThrew)
{
    // Its AttachedToWindow, a message's hook and its Draw throw; the kit goes on without them.
    app_testing::TempFolder folder;
    app_testing::ProcessResult run
        = Preview(folder, { FixturePath("hook_thrower.so"), "-o", "thrown.png" });
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind(
                  "lintra-preview: " + FixturePath("hook_thrower.so") + ": its hooks threw ", 0),
        0u)
        << run.err;
    EXPECT_NE(run.err.find("NELK_DEBUG=1"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(folder.Path() / "thrown.png")) << "the picture is written all the same";
}

TEST(Preview, RefusesACommandLineItDoesNotUnderstand)
{
    app_testing::TempFolder folder;
    std::string swatch = ExamplePath("swatch.so");
    const std::vector<std::vector<std::string>> lines = {
        {}, { swatch, "--colour" }, { swatch, swatch }, { swatch, "-o" },
        { swatch, "--size", "0x10" }, { swatch, "--size", "640" }, { swatch, "--click", "3" },
        { swatch, "--click", "3,y" }, { swatch, "--wait", "-5" }, { swatch, "--timeout", "0" },
        { swatch, "--timeout", "soon" },
        { swatch, "--click", "31,2" }, // right of the module's bounds
    };
    for (const auto& line : lines) {
        std::string words;
        for (const auto& word : line)
            words += " " + word;
        app_testing::ProcessResult run = Preview(folder, line);
        EXPECT_EQ(run.status, 2) << words;
        EXPECT_EQ(run.err.rfind("lintra-preview: ", 0), 0u) << words << ": " << run.err;
        EXPECT_FALSE(fs::exists(folder.Path() / "swatch.png")) << words;
    }
}

// Where -o points, the picture goes, as for any command-line tool's output: through links,
// into devices and FIFOs in place, and into regular files whole, which keep their mode.
TEST(Preview, WritesThroughLinksAndIntoDevicesAndFifosWhereTheyPoint)
{
    app_testing::TempFolder folder;
    ASSERT_EQ(Preview(folder, { ExamplePath("swatch.so"), "-o", "reference.png" }).status, 0);
    const std::string reference = Contents(folder.Path() / "reference.png");
    ASSERT_FALSE(reference.empty());
    fs::path here = folder.Path();
    fs::create_directories(here / "other");

    // A link to a file beside it, and one to a file in another folder: the files are
    // replaced in their own folders, keep their modes, and the links stay links.
    folder.Write("target.png", "old");
    fs::permissions(here / "target.png", fs::perms(0640));
    fs::create_symlink("target.png", here / "beside.png");
    folder.Write("other/real.png", "old");
    fs::permissions(here / "other/real.png", fs::perms(0604));
    fs::create_symlink("other/real.png", here / "away.png");
    // A link that leads nowhere yet: the file is made where it points.
    fs::create_symlink("other/new.png", here / "dangling.png");
    // Devices by links, as /dev/stdout is one, and as root a device node of its own.
    fs::create_symlink("/dev/null", here / "null");
    if (geteuid() == 0) {
        ASSERT_EQ(mknod((here / "own-null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    for (const char* output : { "beside.png", "away.png", "dangling.png", "null", "own-null" }) {
        if (!fs::exists(fs::symlink_status(here / output)))
            continue;
        app_testing::ProcessResult run
            = Preview(folder, { ExamplePath("swatch.so"), "-o", output });
        EXPECT_EQ(run.status, 0) << output << ": " << run.err;
        EXPECT_TRUE(run.err.empty()) << output << ": " << run.err;
    }
    EXPECT_TRUE(Contents(here / "target.png") == reference) << "through a link beside it";
    EXPECT_EQ(fs::status(here / "target.png").permissions(), fs::perms(0640));
    EXPECT_TRUE(Contents(here / "other/real.png") == reference)
        << "through a link to another folder";
    EXPECT_EQ(fs::status(here / "other/real.png").permissions(), fs::perms(0604));
    EXPECT_TRUE(Contents(here / "other/new.png") == reference) << "through a link to no file yet";
    for (const char* link : { "beside.png", "away.png", "dangling.png", "null" })
        EXPECT_TRUE(fs::is_symlink(here / link)) << link << " is still a link";
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    if (geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(here / "own-null")))
            << "the device node is still one";
    }
    EXPECT_TRUE(HiddenNames(here).empty() && HiddenNames(here / "other").empty())
        << "no partial file is left behind";

    // A FIFO with a reader gets the picture and stays a FIFO.
    ASSERT_EQ(mkfifo((here / "fifo").c_str(), 0644), 0);
    {
        FifoReader reader(here / "fifo");
        app_testing::ProcessResult run
            = Preview(folder, { ExamplePath("swatch.so"), "-o", "fifo" });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(reader.Bytes() == reference) << "the reader of the FIFO got the picture";
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(here / "fifo")));

    // Standard output: "-", and a link to it (as /dev/stdout is) with a pipe behind it.
    app_testing::ProcessResult run = Preview(folder, { ExamplePath("swatch.so"), "-o", "-" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == reference) << "the picture alone goes to standard output";
    fs::create_symlink("/proc/self/fd/1", here / "stdout");
    run = InShell(folder, "\"$PREVIEW\" \"$SWATCH\" -o stdout | cat > piped.png");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contents(here / "piped.png") == reference) << "through a link to standard output";
    EXPECT_TRUE(fs::is_symlink(here / "stdout"));
}

TEST(Preview, SaysWhyThePictureCannotBeWrittenAndLeavesNothingBehind)
{
    app_testing::TempFolder folder;
    fs::path here = folder.Path();
    fs::create_directories(here / "folder");
    fs::create_symlink("/dev/full", here / "full");
    ASSERT_EQ(mkfifo((here / "unread").c_str(), 0644), 0);
    RefusingFileSystem read_only(here / "read-only", RefusingFileSystem::read_only);
    RefusingFileSystem full_disk(here / "full-disk", RefusingFileSystem::full);
    struct Case {
        std::string output;
        const char* reason;
        bool needs_mount = false;
    };
    const Case cases[] = {
        { "nowhere/out.png", "no such folder" },
        { "folder", "is a directory" },
        { "full", "no space left on device" },
        { "unread", "no program read it within 1000 ms" },
        { "read-only/out.png", "read-only file system", true },
        { "full-disk/out.png", "no space left on device", true },
    };
    for (const Case& test : cases) {
        if (test.needs_mount && !(read_only.Mounted() && full_disk.Mounted())) {
            std::printf("skipped %s: a tmpfs cannot be mounted here (as root it can)\n",
                test.output.c_str());
            continue;
        }
        app_testing::ProcessResult run
            = Preview(folder, { ExamplePath("swatch.so"), "--timeout", "1000", "-o", test.output });
        EXPECT_EQ(run.status, 1) << test.output;
        EXPECT_EQ(
            run.err, "lintra-preview: cannot write " + test.output + ": " + test.reason + "\n")
            << test.output;
    }
    EXPECT_TRUE(HiddenNames(here).empty()) << "no partial file is left behind";

    // Standard output a pipe that nobody reads any more: a status, not SIGPIPE's end.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    pid_t preview = process_testing::Spawn({ "/bin/sh", "-c", "exec \"$0\" \"$1\" -o - >&3",
                                               LINTRA_PREVIEW, ExamplePath("swatch.so") },
        { { "DISPLAY", "" } }, ends[1]);
    close(ends[1]);
    ASSERT_GT(preview, 0);
    EXPECT_EQ(process_testing::WaitForExit(preview), 1) << "128 + 13 is SIGPIPE";
    process_testing::Stop(preview);

    if (full_disk.Mounted()) {
        EXPECT_TRUE(HiddenNames(here / "full-disk").empty()) << "nor on the full disk";
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(here / "unread")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A module that never returns from a hook costs the preview its --timeout: then one line
// names the hook and it ends with status 1, writing nothing.
TEST(Preview, NamesTheHookAModuleNeverReturnsFromAndEndsWithinItsBound)
{
    app_testing::TempFolder folder;
    struct Case {
        const char* fixture;
        const char* name;
        std::vector<std::string> steps;
        const char* hook;
    };
    const Case cases[] = {
        { "stalling.so", "stalling_forever.so", {}, "create_module" },
        { "hanging.so", "hanging_in_draw.so", {}, "Draw" },
        { "hanging.so", "hanging_in_mousedown.so", { "--click", "2,2" }, "MouseDown" },
    };
    for (const Case& test : cases) {
        fs::path module = folder.Copy(FixturePath(test.fixture), test.name);
        std::vector<std::string> words = { module.string(), "--timeout", "3000", "-o", "out.png" };
        words.insert(words.end(), test.steps.begin(), test.steps.end());
        app_testing::ProcessResult run = Preview(folder, words);
        EXPECT_EQ(run.status, 1) << test.name << ": it ended by itself within its bound";
        EXPECT_EQ(run.err,
            "lintra-preview: " + module.string() + ": " + test.hook
                + " never returned within 3000 ms (--timeout sets the bound)\n")
            << test.name;
        EXPECT_FALSE(fs::exists(folder.Path() / "out.png")) << test.name;
    }
}

} // namespace
