// lintra-preview as a person runs it: a module in, its frame out as a PNG, and a sentence on
// standard error with a non-zero status whenever that cannot be done.
#include "tests/app/AppTesting.h"
#include "tests/sdk/SdkTesting.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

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
        { swatch, "--click", "3,y" }, { swatch, "--wait", "-5" },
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

} // namespace
