// Text where its parts are missing: a program whose text engine is not beside the kit, or is
// broken, or which finds no fonts, measures 0, draws nothing and carries on. Each case runs
// the probe in a child process, since the engine is loaded once per process.
#include "ChildProcess.h"
#include "tests/storage/TempFolder.h"

#include <gtest/gtest.h>

#include <nelk/status.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

struct ProbeRun {
    int exit_status = -1; // 128 + n for signal n; -1 when it had to be killed
    std::string output;
};

// Runs the probe with these variables added to the environment, for at most 30 seconds.
ProbeRun RunProbe(const std::map<std::string, std::string>& variables)
{
    text_testing::ChildProcess probe(TEXT_PROBE, {}, variables);
    ProbeRun run;
    if (auto line = probe.ReadLine())
        run.output = *line;
    run.exit_status = probe.Wait();
    return run;
}

struct Seen {
    int status = 1;
    double width = -1;
    double ascent = -1;
    int ink = -1;
};

Seen Parse(const std::string& output)
{
    Seen seen;
    std::sscanf(output.c_str(), "status %d width %lf ascent %lf ink %d", &seen.status, &seen.width,
        &seen.ascent, &seen.ink);
    return seen;
}

enum class Condition { Whole, NoFontFolders, NoEngine, BrokenEngine };

struct MissingCase {
    const char* what;
    Condition condition;
    status_t status;
};

void PrintTo(const MissingCase& c, std::ostream* out)
{
    *out << c.what;
}

class Missing : public ::testing::TestWithParam<MissingCase> { };

TEST_P(Missing, TextMeasuresZeroAndDrawsNothingWithAStatus)
{
    const MissingCase& c = GetParam();
    TempFolder folder;
    std::map<std::string, std::string> variables;
    switch (c.condition) {
    case Condition::Whole:
        break;
    case Condition::NoFontFolders:
        // A configuration of its own with a cache folder and no font folders at all.
        variables["FONTCONFIG_FILE"] = folder.Write("fonts.conf",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
            "<fontconfig><cachedir>"
                + folder.Folder("cache") + "</cachedir></fontconfig>\n");
        break;
    case Condition::BrokenEngine:
        std::filesystem::create_directories(folder.Child("nelk"));
        folder.Write("nelk/libnelk-text.so", "not a shared object");
        [[fallthrough]];
    case Condition::NoEngine:
        // The kit alone in a folder, found first by the loader.
        std::filesystem::copy_file(KIT_LIBRARY, folder.Child(KIT_SONAME));
        variables["LD_LIBRARY_PATH"] = folder.Path();
        break;
    }
    ProbeRun run = RunProbe(variables);
    ASSERT_EQ(run.exit_status, 0) << c.what << ": the probe did not end well: " << run.output;
    Seen seen = Parse(run.output);
    EXPECT_EQ(seen.status, c.status) << c.what << ": " << run.output;
    if (c.status == N_OK) {
        EXPECT_GT(seen.width, 0) << run.output;
        EXPECT_GT(seen.ascent, 0) << run.output;
        EXPECT_GT(seen.ink, 0) << run.output;
        return;
    }
    EXPECT_EQ(seen.width, 0) << c.what << ": " << run.output;
    EXPECT_EQ(seen.ascent, 0) << c.what << ": " << run.output;
    EXPECT_EQ(seen.ink, 0) << c.what << ": " << run.output;
}

INSTANTIATE_TEST_SUITE_P(Text, Missing,
    ::testing::Values(MissingCase { "everything there", Condition::Whole, N_OK },
        MissingCase { "no font folders", Condition::NoFontFolders, N_ENTRY_NOT_FOUND },
        MissingCase { "no engine beside the kit", Condition::NoEngine, N_NOT_SUPPORTED },
        MissingCase { "a broken engine", Condition::BrokenEngine, N_NOT_SUPPORTED }),
    [](const ::testing::TestParamInfo<MissingCase>& info) {
        return "Case" + std::to_string(info.index);
    });

} // namespace
