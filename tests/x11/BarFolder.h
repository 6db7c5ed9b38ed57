// A folder holding a copy of the lintra executable and, in modules/, copies of fixture add-ons,
// so that the bar runs as a person runs it; removed at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace x11test {

class BarFolder {
public:
    // modules: the fixture add-ons, each with the name it gets in modules/.
    explicit BarFolder(const std::vector<std::pair<std::string, std::string>>& modules)
    {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "lintra-x11-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        path = fs::canonical(pattern);
        fs::create_directory(path / "modules");
        fs::copy_file(NELK_BUILD_DIR "/lintra", Lintra());
        for (auto& [fixture, name] : modules)
            fs::copy_file(fs::path(NELK_FIXTURE_DIR) / fixture, path / "modules" / name);
    }
    ~BarFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    BarFolder(const BarFolder&) = delete;
    BarFolder& operator=(const BarFolder&) = delete;

    std::filesystem::path Lintra() const { return path / "lintra"; }
    std::filesystem::path Path() const { return path; }

private:
    std::filesystem::path path;
};

// Two modules, 31 x 15 and 20 x 25: the bar's bounds are 83 x 33, 84 x 34 pixels.
inline const std::vector<std::pair<std::string, std::string>> two_modules
    = { { "sized_31x15.so", "a_31x15.so" }, { "sized_20x25.so", "b_20x25.so" } };

} // namespace x11test
