/*
 * Checks the settings that the offscreen display takes from environment variables: its size, its
 * scale and the file to which the composed screen is written as a PNG. The variables and the open
 * display belong to the whole process, so the order matters: close the display, set the variables,
 * and only then use a window or a screen, which opens a display with the new values. The tests
 * unset what they set for size, scale and snapshot, so that later tests do not inherit it. Those
 * that write files work in a temporary folder of their own and delete it at the end.
 */
#include "tests/support/KitWindows.h"

#include "display/backend.h"
#include "tests/support/Pictures.h"

#include <nelk/screen.h>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace window_testing;

namespace {

using picture_testing::ReadPng;

TEST(OffscreenSettings, SizeAndSnapshotComeFromTheEnvironment)
{
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    auto folder
        = std::filesystem::temp_directory_path() / ("nelk-shot-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string shot = (folder / "screen.png").string();
    // A display opened by an earlier test in this process would keep its settings.
    nelk::display::CloseDisplay();
    setenv("NELK_DISPLAY", "offscreen", 1);
    setenv("NELK_OFFSCREEN_SIZE", "320x200", 1);
    setenv("NELK_OFFSCREEN_SNAPSHOT", shot.c_str(), 1);
    {
        // The window hangs over the corner of the 320 x 200 screen: only its first 20 columns and
        // 10 rows show. The point 305,195 checked below is the view's 5,5, inside that part.
        ShownWindow shown(NRect(300, 190, 329, 209));
        auto* view = new DrawnView(NRect(0, 0, 29, 19));
        view->SetViewColor(blue);
        shown.window->AddChild(view);
        shown.Show();
        EXPECT_EQ(NScreen().Frame(), NRect(0, 0, 319, 199));
        auto screen = nelk::testing::ReadScreen();
        auto written = ReadPng(shot);
        // An ASSERT, since without a picture of the right width the comparisons after it would say
        // nothing.
        ASSERT_EQ(written.width, 320) << "no snapshot was written at " << shot;
        EXPECT_EQ(written.height, 200);
        EXPECT_TRUE(written == screen) << "the snapshot is the composed screen";
        EXPECT_EQ(written.At(305, 195), nelk::testing::PixelOf(blue));
    }
    unsetenv("NELK_OFFSCREEN_SIZE");
    unsetenv("NELK_OFFSCREEN_SNAPSHOT");
    std::filesystem::remove_all(folder);
}

// NELK_OFFSCREEN_SCALE: from 1 to 8, whole or not; anything else is said in one line and
// leaves the scale 1. The 320 x 200 screen's logical frame is what fits in it at the scale.
TEST(OffscreenSettings, TheScaleComesFromTheEnvironmentAndANonsenseOneIsSaidAndIsOne)
{
    struct Case {
        const char* setting;
        float scale;
        // The right and bottom edges are inclusive, so each is the whole number of logical pixels
        // that fit, less one. At 1.5, 320 gives 213 whole pixels and 200 gives 133, hence 212 and
        // 132.
        NRect frame;
        // Whether a complaint on stderr is expected. The empty setting gives scale 1 as the
        // nonsense ones do, but silently.
        bool said;
    };
    const Case cases[] = {
        { "2", 2, NRect(0, 0, 159, 99), false },
        { "1.5", 1.5f, NRect(0, 0, 212, 132), false },
        { "8", 8, NRect(0, 0, 39, 24), false },
        { "", 1, NRect(0, 0, 319, 199), false },
        { "0.5", 1, NRect(0, 0, 319, 199), true },
        { "9", 1, NRect(0, 0, 319, 199), true },
        { "2x", 1, NRect(0, 0, 319, 199), true },
        { "large", 1, NRect(0, 0, 319, 199), true },
    };
    for (const Case& c : cases) {
        // An open display keeps the scale it started with, so without this each case would see
        // that of the one before.
        nelk::display::CloseDisplay();
        setenv("NELK_DISPLAY", "offscreen", 1);
        setenv("NELK_OFFSCREEN_SIZE", "320x200", 1);
        setenv("NELK_OFFSCREEN_SCALE", c.setting, 1);
        ::testing::internal::CaptureStderr();
        // The capture has to be running before the screen is first used, because that is when the
        // setting is read and the complaint written.
        NScreen screen;
        NRect frame = screen.Frame();
        float scale = screen.Scale();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(scale, c.scale) << "NELK_OFFSCREEN_SCALE=" << c.setting;
        EXPECT_EQ(frame, c.frame) << "NELK_OFFSCREEN_SCALE=" << c.setting;
        if (c.said)
            EXPECT_NE(said.find(std::string("NELK_OFFSCREEN_SCALE=") + c.setting + " is no scale"),
                std::string::npos)
                << "one line says the setting is none: " << said;
        else
            EXPECT_EQ(said, "") << "NELK_OFFSCREEN_SCALE=" << c.setting;
    }
    // The last case's display must not live on into the next test.
    nelk::display::CloseDisplay();
    unsetenv("NELK_OFFSCREEN_SIZE");
    unsetenv("NELK_OFFSCREEN_SCALE");
}

TEST(OffscreenSettings, TheSnapshotNeverWritesThroughALinkPlantedBesideIt)
{
    auto folder
        = std::filesystem::temp_directory_path() / ("nelk-link-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string shot = (folder / "screen.png").string();
    // The links below all lead to this file. Its 7 bytes are the measure: a write through one of
    // them would change the size.
    std::string victim = (folder / "victim").string();
    std::FILE* file = std::fopen(victim.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("keep me", file);
    std::fclose(file);
    // Links where a writer that names its partial file after the target would write.
    for (const char* name : { "screen.png.partial", "screen.png.tmp", ".screen.png" })
        std::filesystem::create_symlink(victim, folder / name);
    nelk::display::CloseDisplay();
    setenv("NELK_DISPLAY", "offscreen", 1);
    setenv("NELK_OFFSCREEN_SNAPSHOT", shot.c_str(), 1);
    {
        ShownWindow shown(NRect(0, 0, 9, 9));
        shown.Show();
    }
    unsetenv("NELK_OFFSCREEN_SNAPSHOT");
    // With the display closed, the checks below look at files that it no longer writes.
    nelk::display::CloseDisplay();
    EXPECT_EQ(std::filesystem::file_size(victim), 7u) << "the linked file is untouched";
    // symlink_status looks at the path itself, so a link standing there would fail even if it led
    // to a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(shot)))
        << "the snapshot is a file of its own";
    std::filesystem::remove_all(folder);
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a
// comparison with expected text fails rather than throws.
std::string Contents(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A setting names a file for the kit to write, again and again: whatever else stands at that
// path stays as it is, the program hears why once, and goes on.
TEST(OffscreenSettings, TheSnapshotReplacesOnlyARegularFileAndSaysOnceWhenItCannot)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / ("nelk-own-" + std::to_string(getpid()));
    // Process ids are used again, and a folder left by an earlier run would make mkfifo and the
    // links fail because their names exist.
    fs::remove_all(folder);
    fs::create_directories(folder / "a-folder");
    {
        // The block closes the stream, so the text is in the file before any case runs.
        std::ofstream victim(folder / "victim");
        victim << "keep me";
    }
    // A relative target is resolved from the link's own folder, so this leads to the victim beside
    // it.
    fs::create_symlink("victim", folder / "link.png");
    fs::create_symlink("/dev/null", folder / "null.png");
    ASSERT_EQ(mkfifo((folder / "fifo.png").c_str(), 0644), 0);
    // Only root may make a device node. For other users the loop skips the case and the check at
    // the end is left out.
    if (geteuid() == 0) {
        ASSERT_EQ(mknod((folder / "device.png").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    {
        std::ofstream existing(folder / "file.png");
        existing << "an old picture";
    }
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a
    // replacement that did not carry the mode over would show.
    fs::permissions(folder / "file.png", fs::perms(0640));
    struct Case {
        const char* name;
        const char* says; // empty: the snapshot is written
    };
    const Case cases[] = {
        { "link.png", "it is a symbolic link, and only a regular file is replaced" },
        { "null.png", "it is a symbolic link, and only a regular file is replaced" },
        { "fifo.png", "it is a FIFO, and only a regular file is replaced" },
        { "device.png", "it is a character device, and only a regular file is replaced" },
        { "a-folder", "it is a folder, and only a regular file is replaced" },
        { "missing/screen.png", "no such folder" },
        { "file.png", "" },
    };
    for (const Case& test : cases) {
        fs::path shot = folder / test.name;
        // The name is compared as well because missing/screen.png does not exist either, and that
        // case has to run.
        if (!fs::exists(fs::symlink_status(shot)) && std::string(test.name) == "device.png")
            continue; // a device node needs root
        nelk::display::CloseDisplay();
        setenv("NELK_DISPLAY", "offscreen", 1);
        setenv("NELK_OFFSCREEN_SNAPSHOT", shot.c_str(), 1);
        // The capture spans the opening of the display, both presents and its closing, so a reason
        // repeated at any of these would be caught.
        testing::internal::CaptureStderr();
        {
            ShownWindow shown(NRect(0, 0, 9, 9));
            auto* view = new DrawnView(NRect(0, 0, 9, 9));
            shown.window->AddChild(view);
            shown.Show();
            // A second present, which must not say it again.
            ASSERT_TRUE(shown.window->Lock());
            // The new colour gives the window something to draw again, which brings about the
            // second present.
            view->SetViewColor(blue);
            shown.window->Unlock();
            EXPECT_TRUE(nelk::testing::WaitUntilIdle());
        }
        nelk::display::CloseDisplay();
        std::string said = testing::internal::GetCapturedStderr();
        unsetenv("NELK_OFFSCREEN_SNAPSHOT");
        if (*test.says == '\0') {
            EXPECT_EQ(said, "") << test.name;
            // The old content was plain text and no picture, so a readable width proves a new
            // file. No size is set here, so 1024 is the display's default.
            EXPECT_EQ(ReadPng(shot.string()).width, 1024) << "the regular file is replaced";
            EXPECT_EQ(fs::status(shot).permissions(), fs::perms(0640)) << "and keeps its mode";
            continue;
        }
        // The whole output is compared, not searched, so a second copy of the line or any other
        // output fails the case.
        std::string line = std::string(program_invocation_short_name) + ": the offscreen snapshot "
            + shot.string() + " is not written: " + test.says + "\n";
        EXPECT_EQ(said, line) << test.name << ": one line, once";
    }
    EXPECT_EQ(Contents(folder / "victim"), "keep me") << "the linked file is untouched";
    EXPECT_TRUE(fs::is_symlink(folder / "link.png") && fs::is_symlink(folder / "null.png"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder / "fifo.png")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "a-folder")));
    if (geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(folder / "device.png")));
    }
    // The kit must not create the folder that the path lacks.
    EXPECT_FALSE(fs::exists(folder / "missing"));
    // A name that starts with a dot would be a partial file that the kit had not cleared away,
    // after a refusal or after the one replacement.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    fs::remove_all(folder);
}

} // namespace
