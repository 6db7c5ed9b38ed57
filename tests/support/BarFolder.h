// A folder holding a copy of the lintra executable and, in modules/, copies of fixture add-ons,
// so that the bar runs as a person runs it; removed at the end.
#pragma once

#include "tests/support/Processes.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace folder_testing {

class BarFolder {
public:
    // modules: the fixture add-ons, each with the name it gets in modules/.
    explicit BarFolder(const std::vector<std::pair<std::string, std::string>>& modules)
    {
        folder.MakeFolder("modules");
        folder.Copy(NELK_BUILD_DIR "/lintra", "lintra");
        for (auto& [fixture, name] : modules)
            folder.Copy(std::string(NELK_FIXTURE_DIR) + "/" + fixture, "modules/" + name);
    }

    std::filesystem::path Lintra() const { return folder.Path() / "lintra"; }
    std::filesystem::path Path() const { return folder.Path(); }

    // Starts the bar with these settings, its standard error going to the file "errors" here.
    pid_t StartWithErrors(const process_testing::Environment& settings) const
    {
        std::string errors = (Path() / "errors").string();
        return process_testing::Spawn(
            { "/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", Lintra().string(), errors }, settings);
    }
    // What the bar started so wrote to its standard error.
    std::string Errors() const
    {
        std::ifstream file(Path() / "errors");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    TempFolder folder;
};

// Two modules, 31 x 15 and 20 x 25: the bar's bounds are 83 x 33, 84 x 34 pixels.
inline const std::vector<std::pair<std::string, std::string>> two_modules
    = { { "sized_31x15.so", "a_31x15.so" }, { "sized_20x25.so", "b_20x25.so" } };

} // namespace folder_testing
