// Lintra installed into a temporary prefix and moved elsewhere: its layout, no path of the
// build tree in any file, the bar started from PATH with its stock modules, modules built out
// of the tree against the installed SDK with either recipe, and the preview.
#include "tests/install/InstallTesting.h"

#include "look/ShadePalette.h"

#include <gtest/gtest.h>

#include <nelk/version.h>

#include <algorithm>
#include <cctype>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

using namespace install_testing;
namespace fs = std::filesystem;

namespace {

// Binary and whole, zero bytes included. A file that cannot be opened gives an empty string, not
// an error.
std::string Contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Sorted, because a folder is walked in no fixed order and the result is compared as a list. A
// missing folder throws.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// readelf's word for one entry of a file's dynamic section ("RUNPATH", "SONAME"); empty
// when it has none.
std::string DynamicEntry(const fs::path& file, const std::string& tag)
{
    app_testing::ProcessResult run
        = Shell("readelf -d '" + file.string() + "'", app_testing::PlainEnvironment(), "/");
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // The parentheses are part of the match, so that a tag is matched whole and not as a piece
        // of a longer one.
        if (line.find("(" + tag + ")") == std::string::npos)
            continue;
        // From a line that ends in "(SONAME) Library soname: [libx.so.1]" this returns libx.so.1,
        // without the brackets.
        size_t open = line.find('['), close = line.rfind(']');
        if (open != std::string::npos && close > open)
            return line.substr(open + 1, close - open - 1);
    }
    return "";
}

// The names of the symbols a shared object defines and exports, from its dynamic table.
std::vector<std::string> Exported(const fs::path& file)
{
    // -W keeps readelf from cutting long names short, which would spoil the comparison by name.
    app_testing::ProcessResult run = Shell(
        "readelf -W --dyn-syms '" + file.string() + "'", app_testing::PlainEnvironment(), "/");
    std::vector<std::string> names;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields(std::istream_iterator<std::string>(words), {});
        // Num: Value Size Type Bind Vis Ndx Name; symbols of the linker's own have no type.
        if (fields.size() == 8 && std::isdigit(static_cast<unsigned char>(fields[0][0]))
            && fields[6] != "UND" && fields[3] != "NOTYPE")
            names.push_back(fields[7]);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What nm -D --defined-only names: the symbols a shared object defines in its dynamic table,
// the linker's own among them.
std::vector<std::string> DefinedDynamic(const fs::path& file)
{
    app_testing::ProcessResult run = Shell(
        "nm -D --defined-only '" + file.string() + "'", app_testing::PlainEnvironment(), "/");
    std::vector<std::string> names;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields(std::istream_iterator<std::string>(words), {});
        // An address, a type letter and a name. The type is not looked at, so symbols that
        // Exported leaves out for having none are listed here, which makes this the stricter of
        // the two.
        if (fields.size() == 3)
            names.push_back(fields[2]);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the bytes are an ELF object or an archive of them.
bool IsObject(const std::string& bytes)
{
    // rfind from position 0 tests the start of the bytes alone. The layout test asks this before
    // it runs objcopy, which would fail on a text file such as a header.
    return bytes.rfind(ELFMAG, 0) == 0 || bytes.rfind("!<arch>", 0) == 0;
}

// The tree is a member, so each test installs and moves one of its own, and modules that one test
// copies into it are not seen by another. A failed install ends the test in SetUp, before its body
// uses the paths.
class Install : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tree.Prefix().empty()) << tree.Error(); }
    InstalledTree tree;
};

// Looks at the tree in three steps: which files are there, what the dynamic sections of the
// programs and modules say, and whether the bytes of any file name the source or build folder.
TEST_F(Install, HoldsTheLayoutAndNoPathOfTheBuildTree)
{
    const fs::path& prefix = tree.Prefix();
    for (const char* file :
        { "lib/lintra/lintra", "share/man/man1/lintra.1.gz", "share/man/man1/lintra-preview.1.gz",
            "share/applications/lintra.desktop", "include/nelk/nelk.h", "include/nelk/module.h",
            "include/nelk/testing/module.h", "include/nelk/testing/offscreen.h" })
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    EXPECT_TRUE(fs::is_regular_file(tree.Bin() / "lintra-preview"));
    // The ABI number is part of the library's file name, and further down the SONAME inside the
    // file must be that same name, since that is what the loader looks for.
    const std::string soname = "libnelk.so." + std::to_string(N_ABI_VERSION);
    for (const std::string& file : { soname, std::string("libnelk.so"),
             std::string("libnelk-testing.a"), std::string("pkgconfig/nelk.pc"),
             std::string("pkgconfig/nelk-testing.pc"), std::string("cmake/Nelk/NelkConfig.cmake") })
        EXPECT_TRUE(fs::exists(tree.LibDir() / file)) << file;
    // An assertion that ends the test, because read_symlink throws on anything that is not a link.
    // An absolute link would still name the place the tree was moved from.
    ASSERT_TRUE(fs::is_symlink(tree.Bin() / "lintra"));
    EXPECT_TRUE(fs::read_symlink(tree.Bin() / "lintra").is_relative())
        << "the link survives a move: " << fs::read_symlink(tree.Bin() / "lintra");
    EXPECT_EQ(fs::canonical(tree.Bin() / "lintra"), fs::canonical(prefix / "lib/lintra/lintra"));

    // The stock modules and nothing else: no example, no fixture. build/lintra shows what the
    // installed bar shows: the examples are built beside its modules folder, not into it.
    EXPECT_EQ(Names(tree.Modules()), StockModules());
    for (const auto& entry :
        fs::directory_iterator(fs::path(NELK_SOURCE_DIR) / "examples/modules")) {
        if (!entry.is_directory())
            continue;
        // The folder's name gives the module's: examples/modules/swatch has to be built as
        // swatch.so in the examples folder and must not be in modules, where the built bar would
        // load it.
        std::string example = entry.path().filename().string() + ".so";
        EXPECT_TRUE(fs::exists(fs::path(NELK_BUILD_DIR) / "examples" / example)) << example;
        EXPECT_FALSE(fs::exists(fs::path(NELK_BUILD_DIR) / "modules" / example)) << example;
    }
    // Every public header, the test driver's included.
    for (const auto& entry :
        fs::recursive_directory_iterator(fs::path(NELK_SOURCE_DIR) / "platform/include")) {
        // The path below platform/include is kept below include: nelk/testing/module.h is looked
        // for as include/nelk/testing/module.h. Folders are walked too, so the check is for
        // existence and not for a regular file.
        fs::path relative
            = fs::relative(entry.path(), fs::path(NELK_SOURCE_DIR) / "platform/include");
        EXPECT_TRUE(fs::exists(prefix / "include" / relative)) << relative;
    }

    EXPECT_EQ(DynamicEntry(tree.LibDir() / soname, "SONAME"), soname);
    // The loader puts the program's own folder in place of $ORIGIN, so the library is still found
    // after the move. The comparison with 0 asks that the path begin with it.
    for (const fs::path& program : { prefix / "lib/lintra/lintra", tree.Bin() / "lintra-preview" })
        EXPECT_EQ(DynamicEntry(program, "RUNPATH").rfind("$ORIGIN/", 0), 0u)
            << program << " finds libnelk relative to itself";
    for (const std::string& module : StockModules()) {
        // DynamicEntry gives an empty string for an absent entry, so the two checks ask that a
        // module carry no search path of its own, under the newer tag or the older one.
        EXPECT_EQ(DynamicEntry(tree.Modules() / module, "RUNPATH"), "") << module;
        EXPECT_EQ(DynamicEntry(tree.Modules() / module, "RPATH"), "") << module;
    }

    // Neither the source tree nor the build tree is named anywhere, debug information included.
    // NOTE: Clang 14 writes the absolute path of a source into the debug name of a generic
    // lambda's conversion, where -ffile-prefix-map does not reach; its builds are checked
    // without their debug sections.
    bool clang = std::string(NELK_CXX_ID) == "Clang";
    // Copies go in under the bare file name, so two files of the same name share one copy. That
    // does no harm, since each copy is read right after it is written.
    app_testing::TempFolder stripped;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        // is_regular_file follows links, so a link to a file has to be turned away by itself; its
        // target is read at its own place in the tree.
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        std::string bytes = Contents(entry.path());
        if (clang && IsObject(bytes)) {
            fs::path copy = stripped.Path() / entry.path().filename();
            ASSERT_EQ(Shell("objcopy --strip-debug '" + entry.path().string() + "' '"
                              + copy.string() + "'",
                          app_testing::PlainEnvironment(), "/")
                          .status,
                0)
                << entry.path();
            bytes = Contents(copy);
        }
        // A search through raw bytes, which does not stop at a zero byte, so a path inside a
        // binary is found as well as one in a text file.
        EXPECT_EQ(bytes.find(NELK_SOURCE_DIR), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(NELK_BUILD_DIR), std::string::npos) << entry.path();
    }
}

// The bar from the build folder is the measure: the widths depend on the fonts and the modules of
// the machine, so none is written down here.
TEST_F(Install, StartedFromPathItShowsItsStockModulesAsTheBuiltBarDoes)
{
    std::vector<int> built = FramesOfTheBuiltBar(StockModules());
    // Checked first, because a wait that timed out returns whatever was last seen, and two
    // incomplete lists could be equal.
    ASSERT_EQ(built.size(), FramesShownHere(StockModules()))
        << "build/lintra never showed its modules";

    // PATH holds nothing but the installed tree's bin folder, so no other lintra can be the one
    // that starts.
    BarFromPath bar(tree.Bin().string(), tree.Folder().Path());
    ASSERT_TRUE(bar.Started());
    EXPECT_EQ(bar.WaitForFrames(built.size()), built)
        << "the frames of the installed bar, left to right, are those of build/lintra";
    // When the bar did not end in time this is -1, which WIFEXITED does not take for a normal
    // exit, so the check below fails as it should.
    int status = bar.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << app_testing::DescribeStatus(status);

    // Without a display it says so and ends at once.
    app_testing::ProcessResult alone
        = Shell("exec lintra", app_testing::PlainEnvironment({ "PATH=" + tree.Bin().string() }),
            tree.Folder().Path(), 10000);
    EXPECT_EQ(alone.status, 0) << "ended within 10 s with status 0";
    // One line break means one line of message: a second complaint fails, and so does silence.
    EXPECT_EQ(std::count(alone.err.begin(), alone.err.end(), '\n'), 1) << alone.err;
    EXPECT_NE(alone.err.find("no display"), std::string::npos) << alone.err;
}

// The smallest module, as the README shows it.
const char* const hello_module = R"(#include <nelk/nelk.h>

class HelloView : public NView {
public:
    HelloView()
        : NView(NRect(0, 0, 20, 15), "hello", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }
    void Draw(NRect) override
    {
        SetHighColor(200, 40, 40);
        FillRect(Bounds().InsetByCopy(3, 3));
    }
};

extern "C" NView* create_module(NEntry*)
{
    return new HelloView();
}
)";

// Builds one source three ways: with pkg-config, with pkg-config and a stamp one higher than this
// ABI, and with CMake. All three go into the installed modules folder, and two more frames than
// the stock ones must show.
TEST_F(Install, ModulesBuiltAgainstItShowAndOneForAnotherAbiIsSkipped)
{
    app_testing::TempFolder work;
    work.Write("hello.cpp", hello_module);
    // A C source's own stamp, stronger than the weak one every C++ source gets.
    work.Write("stamp.c",
        "#include <stdint.h>\n__attribute__((visibility(\"default\"))) const uint32_t "
        "nelk_module_abi = "
            + std::to_string(N_ABI_VERSION + 1) + ";\n");
    work.Write("CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.25)\nproject(Hello CXX)\nfind_package(Nelk REQUIRED)\n"
        "nelk_add_module(hello hello.cpp)\n");
    std::vector<std::string> environment = app_testing::PlainEnvironment(
        { "PKG_CONFIG_PATH=" + (tree.LibDir() / "pkgconfig").string() });

    // Single arguments of a shell line: pkg-config runs inside it and finds nelk.pc through the
    // environment made above.
    std::string cxx = NELK_CXX, cc = NELK_CC;
    app_testing::ProcessResult run = Shell(cxx + " -std=c++20 -shared -fPIC hello.cpp "
            + "$(pkg-config --cflags --libs nelk) -o hello-pkg-config.so",
        environment, work.Path());
    ASSERT_EQ(run.status, 0) << "the pkg-config recipe: " << run.err;
    // The stamp goes through the C compiler: in C a const at file level is visible to the linker,
    // while in C++ it would be local to its file and could not take the weak one's place.
    run = Shell(cc + " -c -fPIC $(pkg-config --cflags nelk) stamp.c && " + cxx
            + " -std=c++20 -shared -fPIC hello.cpp stamp.o $(pkg-config --cflags --libs nelk)"
            + " -o other-abi.so",
        environment, work.Path());
    ASSERT_EQ(run.status, 0) << "a module of another ABI: " << run.err;
    // CMAKE_PREFIX_PATH leads find_package to the moved tree. The && makes a failed configure the
    // status of the whole line, so one check covers both steps.
    run = Shell(std::string(NELK_CMAKE)
            + " -S . -B build -DCMAKE_PREFIX_PATH=" + tree.Prefix().string()
            + " -DCMAKE_CXX_COMPILER=" + cxx + " && " + NELK_CMAKE + " --build build",
        environment, work.Path());
    ASSERT_EQ(run.status, 0) << "find_package(Nelk) and nelk_add_module: " << run.out << run.err;

    // In name order, as Exported sorts what it returns.
    const std::vector<std::string> stamped = { "create_module", "nelk_module_abi" };
    EXPECT_EQ(Exported(work.Path() / "build/hello.so"), stamped)
        << "nelk_add_module exports the entry point and the stamp, and hides the rest";
    EXPECT_EQ(Exported(work.Path() / "hello-pkg-config.so"), stamped)
        << "the pkg-config recipe stamps the module too, and hides the rest";

    // Copied under three names, so that the same module from the two recipes counts as two. They
    // change this test's own tree, not the build's modules.
    fs::copy_file(work.Path() / "hello-pkg-config.so", tree.Modules() / "60-hello.so");
    fs::copy_file(work.Path() / "build/hello.so", tree.Modules() / "61-hello.so");
    fs::copy_file(work.Path() / "other-abi.so", tree.Modules() / "62-other-abi.so");
    // The reference comes from the build folder, which the copies do not touch, so the two new
    // widths are added by hand. The view's columns run from 0 to 20, which makes 21, and 21 + 4 +
    // 4 = 29.
    std::vector<int> wanted = FramesOfTheBuiltBar(StockModules());
    // 20 x 15 pixels of module, 4 of margin on each side.
    wanted.insert(wanted.end(), { 29, 29 });

    BarFromPath bar(tree.Bin().string(), tree.Folder().Path());
    ASSERT_TRUE(bar.Started());
    // If the module with the other stamp showed too, the count would never match; the wait would
    // run out and return a longer list than the one wanted.
    EXPECT_EQ(bar.WaitForFrames(wanted.size()), wanted)
        << "both out-of-tree modules show after the stock ones; the one of another ABI does not";
    bar.Stop();
}

// A module that instantiates the C++ library's templates: with default visibility they would
// be exported by the hundred, and GCC makes some of them GNU unique symbols, which hold a
// module in the process after it is unloaded.
const char* const template_module = R"(#include <nelk/nelk.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

namespace {

template <typename T> int& Count()
{
    static int count = 0;
    return count;
}

class Busy : public NView {
public:
    Busy()
        : NView(NRect(0, 0, 9, 9), "busy", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }
    void Draw(NRect) override
    {
        auto counts = std::make_shared<std::map<std::string, int>>();
        std::function<void()> count = [counts] { (*counts)["draw"]++; };
        count();
        Count<Busy>()++;
        std::ostringstream line;
        line << (*counts)["draw"] << Count<Busy>();
        if (std::regex_match(line.str(), std::regex("[0-9]+")))
            DrawString(line.str().c_str(), NPoint(0, 8));
    }
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return new Busy();
}
)";

// Uses DefinedDynamic and not Exported, so that symbols without a type count too: whatever a
// recipe leaves visible beyond the two names makes the lists differ.
TEST_F(Install, BothRecipesBuildAModuleThatExportsItsEntryAndItsStampAlone)
{
    app_testing::TempFolder work;
    work.Write("busy.cpp", template_module);
    work.Write("CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.25)\nproject(Busy CXX)\nfind_package(Nelk REQUIRED)\n"
        "nelk_add_module(busy busy.cpp)\n");
    std::vector<std::string> environment = app_testing::PlainEnvironment(
        { "PKG_CONFIG_PATH=" + (tree.LibDir() / "pkgconfig").string() });
    // The source brings in maps, streams and regular expressions; the flags that hide their
    // symbols can only come from nelk.pc, since none is given here.
    app_testing::ProcessResult run = Shell(std::string(NELK_CXX)
            + " -std=c++20 -shared -fPIC busy.cpp $(pkg-config --cflags --libs nelk) -o busy.so",
        environment, work.Path());
    ASSERT_EQ(run.status, 0) << "the pkg-config recipe: " << run.err;
    run = Shell(std::string(NELK_CMAKE)
            + " -S . -B build -DCMAKE_PREFIX_PATH=" + tree.Prefix().string()
            + " -DCMAKE_CXX_COMPILER=" + NELK_CXX + " && " + NELK_CMAKE + " --build build",
        environment, work.Path());
    ASSERT_EQ(run.status, 0) << "find_package(Nelk) and nelk_add_module: " << run.out << run.err;

    std::vector<std::string> by_pkg_config = DefinedDynamic(work.Path() / "busy.so");
    std::vector<std::string> by_cmake = DefinedDynamic(work.Path() / "build/busy.so");
    // Compared with each other first, so that a failure tells whether the recipes differ or both
    // export too much.
    EXPECT_EQ(by_pkg_config, by_cmake) << "the two recipes export the same symbols";
    EXPECT_EQ(by_cmake, (std::vector<std::string> { "create_module", "nelk_module_abi" }))
        << "and those are the entry point and the stamp";
    for (const fs::path& module : { work.Path() / "busy.so", work.Path() / "build/busy.so" }) {
        app_testing::ProcessResult symbols
            = Shell("readelf -W --dyn-syms '" + module.string() + "'",
                app_testing::PlainEnvironment(), "/");
        // readelf prints UNIQUE as the binding of such a symbol. The whole output is searched, so
        // one that is merely used and not defined here would fail as well.
        EXPECT_EQ(symbols.out.find("UNIQUE"), std::string::npos)
            << module << " has a GNU unique symbol:\n"
            << symbols.out;
    }
}

// Every public header, alone, as an author includes it: it compiles without a warning under
// -Wall -Wextra, with the Cflags of nelk.pc.
TEST_F(Install, EveryHeaderCompilesAloneWithoutAWarning)
{
    app_testing::TempFolder work;
    std::vector<std::string> environment = app_testing::PlainEnvironment(
        { "PKG_CONFIG_PATH=" + (tree.LibDir() / "pkgconfig").string() });
    fs::path include = tree.Prefix() / "include";
    int headers = 0;
    // Walks include/nelk but names each header from include, so the line written is #include
    // <nelk/testing/module.h>, as an author would have it.
    for (const auto& entry : fs::recursive_directory_iterator(include / "nelk")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h")
            continue;
        std::string name = fs::relative(entry.path(), include).string();
        // The same file is written anew for each header, so no header can lean on what another one
        // included.
        work.Write("header.cpp", "#include <" + name + ">\n");
        // -Werror turns a warning into a failed status, the one thing checked below; -fsyntax-only
        // leaves no object behind.
        app_testing::ProcessResult run = Shell(std::string(NELK_CXX)
                + " -std=c++20 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags nelk)"
                + " header.cpp",
            environment, work.Path());
        EXPECT_EQ(run.status, 0) << name << ":\n" << run.err;
        headers++;
    }
    // A loop that found no header would pass without having checked anything; the count rules that
    // out.
    EXPECT_GT(headers, 10) << "the installed headers were found";
}

// The C++ code blocks of the README's guide for module authors, from "Writing a module" to the
// next section of its own level: each is a whole source file, as an author would copy it.
struct ReadmeBlock {
    // The stem of the source file and the name of the CMake target, so it has to differ from block
    // to block.
    std::string name;
    std::string code;
    // Decides how the block is built: a Module as a shared object, a Test as a program with
    // GoogleTest's main, a Unit compiled but not linked.
    enum Kind { Module, Test, Unit } kind;
};

// Reads the README line by line with two states, inside the guide and inside a C++ block. A README
// that cannot be opened gives an empty list, which the test refuses.
std::vector<ReadmeBlock> ReadmeModuleBlocks()
{
    std::ifstream readme(NELK_SOURCE_DIR "/README.md");
    std::vector<ReadmeBlock> blocks;
    bool in_guide = false;
    bool in_block = false;
    std::string code;
    for (std::string line; std::getline(readme, line);) {
        // Looked at outside a C++ block only, where such a line is a heading and not code. A
        // heading of a lower level, "### ", has no space in third place and does not end the
        // guide.
        if (!in_block && line.rfind("## ", 0) == 0)
            in_guide = line == "## Writing a module";
        if (!in_guide)
            continue;
        // Only a fence marked cpp opens a block. The closing fence of a block in another language
        // comes while none is open and is passed over.
        if (!in_block && line == "```cpp") {
            in_block = true;
            code.clear();
        } else if (in_block && line == "```") {
            in_block = false;
            // Numbered from the blocks already kept, so the first is block0. Unit is what remains
            // when neither test below fits.
            ReadmeBlock block { "block" + std::to_string(blocks.size()), code, ReadmeBlock::Unit };
            // The harness header is looked for first, so a block that has it is a Test even if it
            // defines a module too. For a Module the entry point's name is not enough: a brace at
            // the start of a line must show that something is defined, as in a bare declaration it
            // would not.
            if (code.find("nelk/testing/") != std::string::npos)
                block.kind = ReadmeBlock::Test;
            else if (code.find("NView* create_module(NEntry") != std::string::npos
                && code.find("\n{") != std::string::npos)
                block.kind = ReadmeBlock::Module;
            blocks.push_back(block);
        } else if (in_block) {
            // getline drops the line break, and without it a // comment would swallow the code
            // after it.
            code += line + "\n";
        }
    }
    return blocks;
}

// Each block is built at once with pkg-config and also adds a target to one CMake project, which
// is configured and built a single time after the loop.
TEST_F(Install, EveryCodeBlockOfTheModuleGuideBuildsWithBothRecipesWithoutAWarning)
{
    std::vector<ReadmeBlock> blocks = ReadmeModuleBlocks();
    ASSERT_FALSE(blocks.empty()) << "the README's guide for module authors has no C++ block";
    app_testing::TempFolder work;
    std::vector<std::string> environment = app_testing::PlainEnvironment(
        { "PKG_CONFIG_PATH=" + (tree.LibDir() / "pkgconfig").string() });
    const std::string cxx = std::string(NELK_CXX) + " -std=c++20 -Wall -Wextra -Werror ";
    // The warning options stand before the targets, because add_compile_options reaches only those
    // made after it.
    std::string lists = "cmake_minimum_required(VERSION 3.25)\nproject(Guide CXX)\n"
                        "add_compile_options(-Wall -Wextra -Werror)\n"
                        "find_package(Nelk REQUIRED)\nfind_package(GTest REQUIRED)\n";
    int modules = 0;
    for (const ReadmeBlock& block : blocks) {
        std::string source = block.name + ".cpp";
        work.Write(source, block.code);
        std::string command;
        switch (block.kind) {
        case ReadmeBlock::Module:
            modules++;
            command = cxx + "-shared -fPIC " + source + " $(pkg-config --cflags --libs nelk) -o "
                + block.name + ".so";
            lists += "nelk_add_module(" + block.name + " " + source + ")\n";
            break;
        case ReadmeBlock::Test:
            // gtest_main supplies the main function that a block of tests does not have.
            command = cxx + source + " $(pkg-config --cflags --libs nelk-testing gtest_main) -o "
                + block.name;
            lists += "add_executable(" + block.name + " " + source + ")\ntarget_link_libraries("
                + block.name + " Nelk::testing GTest::gtest_main)\n";
            break;
        case ReadmeBlock::Unit:
            // Stops at the object file: such a block may have no main, or may name functions that
            // it does not define.
            command = cxx + "-c " + source + " $(pkg-config --cflags nelk) -o " + block.name + ".o";
            // The CMake counterpart of -c: an OBJECT library is compiled and never linked.
            lists += "add_library(" + block.name + " OBJECT " + source + ")\ntarget_link_libraries("
                + block.name + " PRIVATE Nelk::nelk)\n";
            break;
        }
        app_testing::ProcessResult run = Shell(command, environment, work.Path());
        // Does not end the test, so that one bad block does not hide those after it.
        EXPECT_EQ(run.status, 0) << "with pkg-config:\n" << block.code << run.err;
        if (block.kind == ReadmeBlock::Module) {
            EXPECT_EQ(Exported(work.Path() / (block.name + ".so")),
                (std::vector<std::string> { "create_module", "nelk_module_abi" }))
                << block.code;
        }
    }
    // Guards the sorting into kinds: if no block were taken for a module, all could still compile
    // as units and the export check would never run.
    EXPECT_GE(modules, 3) << "the guide's modules were found";
    // Written after the loop, when each block has added its target.
    work.Write("CMakeLists.txt", lists);
    std::string cmake = NELK_CMAKE;
    app_testing::ProcessResult run
        = Shell(cmake + " -S . -B build -DCMAKE_PREFIX_PATH=" + tree.Prefix().string()
                + " -DCMAKE_CXX_COMPILER=" + NELK_CXX + " && " + cmake + " --build build",
            environment, work.Path());
    EXPECT_EQ(run.status, 0) << "with find_package(Nelk):\n" << run.out << run.err;
}

// An author's test of that module with the harness, built as a project of its own would build
// it: nothing but find_package(Nelk) and GoogleTest, no standard or flag set by hand.
const char* const hello_test = R"(#include <nelk/testing/module.h>

#include <gtest/gtest.h>

TEST(Hello, ShowsInItsFrame)
{
    nelk::testing::ModuleHarness harness;
    ASSERT_EQ(harness.Load("hello.so"), N_OK) << status_text(harness.LoadStatus());
    EXPECT_EQ(harness.ReadFrame().width, 29);
    EXPECT_EQ(harness.Click(NPoint(5, 5)), N_OK);
}
)";

// Goes through CMake alone, so the environment has no path for pkg-config, and the C++ standard
// has to come from the package's targets.
TEST_F(Install, AnAuthorsTestOfAModuleBuildsAgainstItAndRuns)
{
    app_testing::TempFolder work;
    work.Write("hello.cpp", hello_module);
    work.Write("hello_test.cpp", hello_test);
    work.Write("CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.25)\nproject(Hello CXX)\nfind_package(Nelk REQUIRED)\n"
        "find_package(GTest REQUIRED)\nnelk_add_module(hello hello.cpp)\n"
        "add_executable(hello_test hello_test.cpp)\n"
        "target_link_libraries(hello_test Nelk::testing GTest::gtest_main)\n");
    std::string cmake = NELK_CMAKE;
    app_testing::ProcessResult run
        = Shell(cmake + " -S . -B build -DCMAKE_PREFIX_PATH=" + tree.Prefix().string()
                + " -DCMAKE_CXX_COMPILER=" + NELK_CXX + " && " + cmake + " --build build",
            app_testing::PlainEnvironment(), work.Path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Run from the build folder, because the test loads "hello.so" by a bare name and the module
    // is built there.
    run = app_testing::RunProcess({ (work.Path() / "build/hello_test").string() },
        app_testing::PlainEnvironment(), work.Path() / "build");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST_F(Install, ThePreviewWritesAnExampleAndRefusesATextFile)
{
    app_testing::TempFolder work;
    std::string preview = (tree.Bin() / "lintra-preview").string();
    std::string swatch = std::string(NELK_BUILD_DIR) + "/examples/swatch.so";
    // Run in the work folder, which is where the picture appears, named after the module:
    // swatch.so in the examples folder gives swatch.png here.
    app_testing::ProcessResult run = app_testing::RunProcess(
        { preview, swatch }, app_testing::PlainEnvironment(), work.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    nelk::testing::Image picture = app_testing::ReadPng((work.Path() / "swatch.png").string());
    // The size is asserted before pixels are read: the last one looked at is (38, 23), the bottom
    // right corner of a picture of 39 x 24.
    ASSERT_EQ(picture.width, 39);
    ASSERT_EQ(picture.height, 24);
    // Goes from the top left corner inwards, with the shadows taken from the opposite corner: the
    // two rings at 0 and 1, the margin at 2, and the module from 4 on, after 4 pixels of frame on
    // that side.
    const struct {
        int32 x, y;
        rgb_color color;
        const char* what;
    } pixels[] = {
        { 0, 0, frame_shades->light, "the outer ring's light corner" },
        { 1, 1, frame_shades->lighter, "the inner ring's light corner" },
        { 2, 2, frame_shades->base, "the margin" },
        { 37, 22, frame_shades->dark, "the inner ring's shadow" },
        { 38, 23, frame_shades->darker, "the outer ring's shadow" },
        { 4, 4, { 40, 40, 40, 255 }, "the swatch's box" },
    };
    for (const auto& pixel : pixels)
        EXPECT_EQ(picture.At(pixel.x, pixel.y), nelk::testing::PixelOf(pixel.color)) << pixel.what;

    work.Write("notes.txt", "not a module\n");
    run = app_testing::RunProcess(
        { preview, "notes.txt" }, app_testing::PlainEnvironment(), work.Path());
    // A refusal has three signs: status 1, a message that names the file, and no picture left
    // behind.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("notes.txt: not an add-on"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(work.Path() / "notes.png"));
}

} // namespace
