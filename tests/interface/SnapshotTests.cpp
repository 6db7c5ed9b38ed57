#include "Support.h"

#include "display/backend.h"
#include "tests/support/Pictures.h"

#include <nelk/screen.h>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

using picture_testing::ReadPng;

TEST(OffscreenSettings, SizeAndSnapshotComeFromTheEnvironment)
{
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
        ShownWindow shown(NRect(300, 190, 329, 209));
        auto* view = new DrawnView(NRect(0, 0, 29, 19));
        view->SetViewColor(blue);
        shown.window->AddChild(view);
        shown.Show();
        EXPECT_EQ(NScreen().Frame(), NRect(0, 0, 319, 199));
        auto screen = nelk::testing::ReadScreen();
        auto written = ReadPng(shot);
        ASSERT_EQ(written.width, 320) << "no snapshot was written at " << shot;
        EXPECT_EQ(written.height, 200);
        EXPECT_TRUE(written == screen) << "the snapshot is the composed screen";
        EXPECT_EQ(written.At(305, 195), nelk::testing::PixelOf(blue));
    }
    unsetenv("NELK_OFFSCREEN_SIZE");
    unsetenv("NELK_OFFSCREEN_SNAPSHOT");
    std::filesystem::remove_all(folder);
}

TEST(OffscreenSettings, TheSnapshotNeverWritesThroughALinkPlantedBesideIt)
{
    auto folder
        = std::filesystem::temp_directory_path() / ("nelk-link-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string shot = (folder / "screen.png").string();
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
    nelk::display::CloseDisplay();
    EXPECT_EQ(std::filesystem::file_size(victim), 7u) << "the linked file is untouched";
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(shot)))
        << "the snapshot is a file of its own";
    std::filesystem::remove_all(folder);
}

} // namespace
