// The Debian packages built from this tree (by the setup test Packages.AreBuilt): lintian finds
// no error in them; installed with dpkg on this machine, the bar runs from PATH with its stock
// modules and the SDK answers; removed and purged, nothing of them is left.
#include "tests/install/InstallTesting.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace install_testing;
namespace fs = std::filesystem;

namespace {

const char* const packages[] = { "lintra", "libnelk-dev" };

// build/packages/<name>_<version>_<architecture>.deb.
fs::path PackageFile(const std::string& name)
{
    std::string prefix = name + "_" + NELK_VERSION + "_";
    if (fs::is_directory(NELK_PACKAGES_DIR)) {
        for (const auto& entry : fs::directory_iterator(NELK_PACKAGES_DIR)) {
            std::string file = entry.path().filename().string();
            if (file.rfind(prefix, 0) == 0 && entry.path().extension() == ".deb")
                return entry.path();
        }
    }
    return {};
}

app_testing::ProcessResult Sh(const std::string& command)
{
    return Shell(command, app_testing::PlainEnvironment(), "/");
}

// dpkg's word for the package's state: "installed", "config-files", "not-installed", ...
std::string PackageState(const std::string& name)
{
    app_testing::ProcessResult query
        = Sh("dpkg-query -W -f='${db:Status-Status}' " + name + " 2>/dev/null");
    return query.status == 0 ? query.out : "not-installed";
}

TEST(Packages, LintianFindsNoError)
{
    std::string files;
    for (const char* name : packages) {
        fs::path file = PackageFile(name);
        ASSERT_FALSE(file.empty()) << "no package " << name << " in " << NELK_PACKAGES_DIR;
        files += " '" + file.string() + "'";
    }
    app_testing::ProcessResult lint = Sh("lintian" + files);
    ASSERT_NE(lint.status, -1) << "lintian never ended";
    ASSERT_NE(lint.status, 2) << "lintian could not check the packages: " << lint.err;
    std::istringstream lines(lint.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_EQ(lint.status, 0) << lint.out;
}

class Dpkg : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "installing packages with dpkg needs root";
        for (const char* name : packages) {
            if (PackageState(name) != "not-installed")
                GTEST_SKIP() << name << " is on this machine already (" << PackageState(name)
                             << "); the test would replace it";
        }
        owned = true;
    }
    void TearDown() override
    {
        if (owned)
            Sh("dpkg --purge libnelk-dev lintra");
    }

    bool owned = false;
};

TEST_F(Dpkg, InstalledTheBarRunsFromPathAndRemovedNothingOfItIsLeft)
{
    app_testing::ProcessResult install = Sh("dpkg -i '" + PackageFile("lintra").string() + "' '"
        + PackageFile("libnelk-dev").string() + "'");
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    // Every file the packages hold is there; what is not a folder must go again.
    std::vector<fs::path> files, folders;
    for (const char* name : packages) {
        app_testing::ProcessResult list = Sh(std::string("dpkg -L ") + name);
        std::istringstream lines(list.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line == "/.")
                continue;
            EXPECT_TRUE(fs::exists(fs::symlink_status(line))) << line;
            (fs::is_directory(fs::symlink_status(line)) ? folders : files).push_back(line);
        }
    }
    EXPECT_FALSE(files.empty());
    EXPECT_NE(Sh("ldconfig -p").out.find("libnelk.so.0 "), std::string::npos)
        << "the trigger brought libnelk.so.0 into the dynamic loader's cache";

    app_testing::TempFolder work;
    std::vector<int> built = FramesOfTheBuiltBar(StockModules());
    BarFromPath bar("/usr/bin", work.Path());
    ASSERT_TRUE(bar.Started());
    EXPECT_EQ(bar.WaitForFrames(built.size()), built)
        << "lintra from PATH shows the packaged stock modules as build/lintra shows them";
    int status = bar.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << app_testing::DescribeStatus(status);

    EXPECT_NE(Sh("pkg-config --cflags nelk").out.find("-include nelk/module.h"), std::string::npos)
        << "nelk.pc is where pkg-config looks";
    app_testing::ProcessResult preview
        = Shell("exec lintra-preview " NELK_BUILD_DIR "/modules/swatch.so",
            app_testing::PlainEnvironment({ "PATH=/usr/bin" }), work.Path());
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(app_testing::ReadPng((work.Path() / "swatch.png").string()).width, 39);

    app_testing::ProcessResult remove = Sh("dpkg -r libnelk-dev lintra");
    ASSERT_EQ(remove.status, 0) << remove.out << remove.err;
    for (const fs::path& file : files)
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file << " is left after dpkg -r";
    for (const char* folder : { "/usr/lib/lintra", "/usr/include/nelk", "/usr/share/doc/lintra",
             "/usr/share/doc/libnelk-dev" })
        EXPECT_FALSE(fs::exists(folder)) << folder << " is left after dpkg -r";
    EXPECT_EQ(Sh("ldconfig -p").out.find("libnelk.so.0 "), std::string::npos)
        << "libnelk.so.0 is still in the dynamic loader's cache";

    app_testing::ProcessResult purge = Sh("dpkg --purge libnelk-dev lintra");
    EXPECT_EQ(purge.status, 0) << purge.out << purge.err;
    for (const char* name : packages)
        EXPECT_EQ(PackageState(name), "not-installed") << name;
}

} // namespace
