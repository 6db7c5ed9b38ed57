// The kit's diagnostics for module authors: with NELK_DEBUG=1 the bar's process writes one line
// for each module that failed and why, and for each exception caught from a module's hooks;
// without it, nothing at all.
#include "tests/app/AppTesting.h"

#include <gtest/gtest.h>

#include <nelk/version.h>

#include <csignal>
#include <string>
#include <sys/wait.h>

using namespace app_testing;
namespace fs = std::filesystem;

namespace {

// The bar with modules that fail in every way it knows, run until it has drawn (and, when
// given, written the line that begins last_line) and then ended. A quit goes ahead of the
// messages that wait, so a message that a module posted to itself is handled before the
// signal only when the test waits for what handling it writes.
std::vector<std::string> ErrorsOfABarWithFailingModules(
    const std::vector<std::string>& settings, const std::string& last_line = "")
{
    BarProcess bar;
    bar.Folder().Write("modules/a_notes.txt", "not an add-on\n");
    bar.AddModule("no_entry.so", "b_no_entry.so");
    bar.AddModule("declining.so", "c_declining.so");
    bar.AddModule("throwing.so", "d_throwing.so");
    bar.AddModule("parented.so", "e_parented.so");
    bar.AddModule("other_abi.so", "f_other_abi.so");
    bar.AddModule("hook_thrower.so", "g_hook_thrower.so");
    bar.CaptureErrors();
    EXPECT_TRUE(bar.Start({}, settings));
    EXPECT_TRUE(bar.WaitForSnapshot()) << "the bar never drew";
    if (!last_line.empty()) {
        EXPECT_TRUE(WaitForChange(
            bar.Folder().Path(),
            [&] {
                for (const std::string& error : bar.Errors()) {
                    if (error.find(last_line) != std::string::npos)
                        return true;
                }
                return false;
            },
            30000))
            << "the bar never wrote \"" << last_line << "\"";
    }
    bar.Signal(SIGTERM);
    int status = bar.WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the bar ended: " << DescribeStatus(status);
    std::vector<std::string> errors = bar.Errors();
    // The lines name the modules by their paths; the folder goes, so that they read alike.
    std::string folder = (bar.Folder().Path() / "modules/").string();
    for (std::string& line : errors) {
        for (size_t at; (at = line.find(folder)) != std::string::npos;)
            line.erase(at, folder.size());
    }
    return errors;
}

TEST(Diagnostics, WithNelkDebugEachFailureOfAModuleIsOneLineThatSaysWhy)
{
    std::vector<std::string> errors
        = ErrorsOfABarWithFailingModules({ "NELK_DEBUG=1" }, "the message 'boom'");
    // Each module's failure makes one line; a hook's, one each time it throws.
    struct Line {
        std::string start;
        bool once;
    };
    const std::vector<Line> wanted = {
        { "nelk: a_notes.txt is not an add-on", true },
        { "nelk: the add-on b_no_entry.so has no function named create_module", true },
        { "nelk: the module c_declining.so declined: create_module made no view", true },
        { "nelk: create_module of the module d_throwing.so threw: this module cannot start", true },
        { "nelk: the module e_parented.so declined: its view is in another view or window", true },
        { "nelk: cannot load the add-on f_other_abi.so: built for another version of the kit's "
          "ABI: it was built for ABI "
                + std::to_string(N_ABI_VERSION + 1) + ", and the kit's is "
                + std::to_string(N_ABI_VERSION),
            true },
        { "nelk: AttachedToWindow of the view \"thrower\" threw: attaching failed", true },
        { "nelk: Draw of the view \"thrower\" threw: drawing failed", false },
        { "nelk: a hook handling the message 'boom' in a looper without a name threw: the "
          "message failed",
            true },
    };
    size_t matched = 0;
    for (const Line& line : wanted) {
        size_t found = 0;
        for (const std::string& error : errors)
            found += error.rfind(line.start, 0) == 0;
        matched += found;
        if (line.once)
            EXPECT_EQ(found, 1u) << "lines that begin \"" << line.start << "\"";
        else
            EXPECT_GE(found, 1u) << "lines that begin \"" << line.start << "\"";
    }
    EXPECT_EQ(matched, errors.size()) << "every line is one of the above";
    for (const std::string& error : errors)
        EXPECT_EQ(error.rfind("nelk: ", 0), 0u) << "a line that is no report: " << error;
}

TEST(Diagnostics, WithoutNelkDebugTheBarWritesNothing)
{
    for (const char* setting : { "NELK_DEBUG", "NELK_DEBUG=0", "NELK_DEBUG=" }) {
        std::vector<std::string> errors = ErrorsOfABarWithFailingModules({ setting });
        EXPECT_TRUE(errors.empty())
            << setting << ": the bar wrote \"" << (errors.empty() ? "" : errors.front()) << "\"";
    }
}

} // namespace
