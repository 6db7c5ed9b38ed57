// The Debian packages built from this tree (by the setup test Packages.AreBuilt): lintian finds
// no error in them; installed with dpkg on this machine, the bar runs from PATH with its stock
// modules and the SDK answers; removed and purged, nothing of them is left.
#include "tests/install/InstallTesting.h"

#include <gtest/gtest.h>

#include <nelk/version.h>

#include <cctype>
#include <set>
#include <sstream>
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

// lintian's verdict on packages: 0 when it found no error, 2 when it found one (--fail-on's
// default), 1 when it could not check them; every tag it gave, one a line.
app_testing::ProcessResult Lintian(const std::vector<fs::path>& files)
{
    std::string command = "lintian";
    for (const fs::path& file : files)
        command += " '" + file.string() + "'";
    return Sh(command + " 2>&1");
}

std::vector<fs::path> BuiltPackages()
{
    std::vector<fs::path> files;
    for (const char* name : packages) {
        fs::path file = PackageFile(name);
        if (!file.empty())
            files.push_back(file);
    }
    return files;
}

// Its tags alone, without what it says of itself ("running with root privileges ...").
std::set<std::string> Tags(const std::string& output)
{
    std::set<std::string> tags;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 3 && line[1] == ':' && line[2] == ' ' && std::isupper(line[0]))
            tags.insert(line);
    }
    return tags;
}

std::string Joined(const std::set<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(Packages, LintianFindsNoError)
{
    std::vector<fs::path> files = BuiltPackages();
    ASSERT_EQ(files.size(), std::size(packages)) << "not every package is in " << NELK_PACKAGES_DIR;
    app_testing::ProcessResult lint = Lintian(files);
    ASSERT_NE(lint.status, -1) << "lintian never ended";
    ASSERT_NE(lint.status, 1) << "lintian could not check the packages: " << lint.out;
    for (const std::string& tag : Tags(lint.out))
        EXPECT_NE(tag.rfind("E: ", 0), 0u) << tag;
    EXPECT_EQ(lint.status, 0) << "lintian's tags:\n" << Joined(Tags(lint.out));
}

// A tree whose files are group-writable (cloned under umask 002, or unpacked from an archive
// as root) and built under that umask gives the same packages: the control file that the
// packaging takes from the tree, copied here with the tree's 0664, and every folder the
// install makes keep Debian's modes, so lintian says nothing it does not say of the others.
TEST(Packages, FromAGroupWritableTreeUnderUmask002AreTheSame)
{
    std::vector<fs::path> files = BuiltPackages();
    ASSERT_EQ(files.size(), std::size(packages)) << "not every package is in " << NELK_PACKAGES_DIR;
    app_testing::TempFolder work;
    fs::path triggers = work.Path() / "triggers";
    fs::copy_file(NELK_SOURCE_DIR "/packaging/triggers", triggers);
    fs::permissions(triggers, fs::perms(0664));
    app_testing::ProcessResult built = Shell(
        "umask 002 && '" NELK_CPACK "' --config '" NELK_BUILD_DIR "/CPackConfig.cmake' -B staging"
        " -D CPACK_OUTPUT_FILE_PREFIX='"
            + (work.Path() / "packages").string()
            + "' -D CPACK_DEBIAN_LINTRA_PACKAGE_CONTROL_EXTRA='" + triggers.string() + "'",
        app_testing::PlainEnvironment(), work.Path(), 300000);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    std::vector<fs::path> group_writable;
    for (const auto& entry : fs::directory_iterator(work.Path() / "packages")) {
        if (entry.path().extension() == ".deb")
            group_writable.push_back(entry.path());
    }
    ASSERT_EQ(group_writable.size(), std::size(packages));

    app_testing::ProcessResult lint = Lintian(group_writable);
    ASSERT_NE(lint.status, 1) << "lintian could not check the packages: " << lint.out;
    EXPECT_EQ(lint.status, 0) << "lintian's tags:\n" << Joined(Tags(lint.out));
    std::set<std::string> usual = Tags(Lintian(files).out);
    std::set<std::string> more;
    for (const std::string& tag : Tags(lint.out)) {
        if (!usual.count(tag))
            more.insert(tag);
    }
    EXPECT_TRUE(more.empty()) << "lintian's tags for these packages alone:\n" << Joined(more);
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
    const std::string soname = "libnelk.so." + std::to_string(N_ABI_VERSION);
    EXPECT_NE(Sh("ldconfig -p").out.find(soname + " "), std::string::npos)
        << "the trigger brought " << soname << " into the dynamic loader's cache";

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
        = Shell("exec lintra-preview " NELK_BUILD_DIR "/examples/swatch.so",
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
    EXPECT_EQ(Sh("ldconfig -p").out.find(soname + " "), std::string::npos)
        << soname << " is still in the dynamic loader's cache";

    app_testing::ProcessResult purge = Sh("dpkg --purge libnelk-dev lintra");
    EXPECT_EQ(purge.status, 0) << purge.out << purge.err;
    for (const char* name : packages)
        EXPECT_EQ(PackageState(name), "not-installed") << name;
}

} // namespace
