// lintra-preview as a person runs it: a module in, its frame out as a PNG, and a sentence on
// standard error with a non-zero status whenever that cannot be done.
#include "tests/app/AppTesting.h"
#include "tests/sdk/SdkTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace sdk_testing;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1; // the exit status, or -1 when the tool did not end by itself in time
    std::string out;
    std::string err;
};

std::string Contents(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the preview in folder with these arguments, without any display setting: it needs none.
ToolRun Preview(const app_testing::TempFolder& folder, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = { LINTRA_PREVIEW };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = { "DISPLAY=:999999" };
    for (char** variable = environ; *variable; variable++) {
        if (std::strncmp(*variable, "DISPLAY=", 8) != 0 && std::strncmp(*variable, "NELK_", 5) != 0)
            settings.push_back(*variable);
    }
    std::vector<char*> envp;
    for (auto& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);

    fs::path out = folder.Path() / ".out", err = folder.Path() / ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str());
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ToolRun run;
    bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return run;
    int status = app_testing::WaitForExit(pid, 30000);
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = Contents(out);
    run.err = Contents(err);
    return run;
}

TEST(Preview, WritesTheModuleInItsFrameAsAPng)
{
    app_testing::TempFolder folder;
    ToolRun run = Preview(folder, { ExamplePath("swatch.so"), "-o", "picture.png" });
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

TEST(Preview, AppliesTheClicksInOrderThenLetsTimeRun)
{
    app_testing::TempFolder folder;
    // Two clicks widen the stretch from 20 to 44: its frame is 53 pixels wide.
    ToolRun run = Preview(folder, { ExamplePath("stretch.so"), "--click", "2,2", "--click=2.5,3" });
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
        ToolRun run = Preview(folder, { test.module, "-o", "out.png" });
        EXPECT_EQ(run.status, 1) << test.module;
        EXPECT_NE(run.err.find(test.says), std::string::npos)
            << test.module << ": \"" << test.says << "\" is not in: " << run.err;
        EXPECT_EQ(run.err.rfind("lintra-preview: " + test.module + ": ", 0), 0u)
            << "the line names the module: " << run.err;
        EXPECT_FALSE(fs::exists(folder.Path() / "out.png")) << test.module;
    }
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
        ToolRun run = Preview(folder, line);
        EXPECT_EQ(run.status, 2) << words;
        EXPECT_EQ(run.err.rfind("lintra-preview: ", 0), 0u) << words << ": " << run.err;
        EXPECT_FALSE(fs::exists(folder.Path() / "swatch.png")) << words;
    }
}

} // namespace
