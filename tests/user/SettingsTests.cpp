// The settings reader: a table of files that read well, a table of malformed lines (each
// skipped with one line on stderr that names the file, the line and the fault), and the
// files it refuses to read at all.
#include <nelk/settings.h>
#include <nelk/storage.h>

#include "tests/user/UserTesting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

using user_testing::StderrCapture;
using user_testing::TempFolder;

namespace {

using Values = std::map<std::string, std::string>; // "section/key" or "key" to value

// Flattens the whole file into one map, so a test that compares it also notices a key that should
// not be there. Keys outside a section come from the section named "" and stand bare, while k
// under [left] becomes "left/k". "(absent)" would appear only if Keys() listed a key that Get()
// then failed to find.
Values AllValues(const NSettings& settings)
{
    Values values;
    for (const std::string& section : settings.Sections()) {
        for (const std::string& key : settings.Keys(section.c_str()))
            values[section.empty() ? key : section + "/" + key]
                = settings.Get(key.c_str(), "(absent)", section.c_str());
    }
    return values;
}

// The values are the complete result expected, not a sample.
struct GoodCase {
    const char* name;
    std::string text;
    Values values;
};

// Reading well means four things at once: N_OK, exactly these values, an error count of 0 and a
// silent stderr.
TEST(Settings, GoodFilesGiveTheirValues)
{
    const GoodCase cases[] = {
        { "the three lines of a command", "exec = date +%H:%M\ninterval = 60\nformat = ⏰ {}\n",
            { { "exec", "date +%H:%M" }, { "interval", "60" }, { "format", "⏰ {}" } } },
        { "blanks, tabs, comments and empty lines", "\n  # a comment\n\tkey\t=\tvalue  \n\n#x=y\n",
            { { "key", "value" } } },
        { "a plain value keeps '#' and quotes", "exec = echo \"#1\" 'two' # not a comment\n",
            { { "exec", "echo \"#1\" 'two' # not a comment" } } },
        { "a double-quoted value with escapes",
            "format = \"  {} \\\"\\\\ \\t\\x41\\n\" # a comment\n",
            { { "format", "  {} \"\\ \tA\n" } } },
        { "a single-quoted value is literal", "exec = '  \\n stays'\n",
            { { "exec", "  \\n stays" } } },
        { "empty values", "a =\nb = \"\"\nc = ''\n", { { "a", "" }, { "b", "" }, { "c", "" } } },
        { "the last of a repeated key wins", "k = 1\nk = 2\n", { { "k", "2" } } },
        { "sections", "top = 1\n[left]\nk = l\n[ right ] # comment\nk = r\n[left]\nj = 2\n",
            { { "top", "1" }, { "left/k", "l" }, { "left/j", "2" }, { "right/k", "r" } } },
        { "CR LF line ends, no newline at the end, a byte-order mark",
            "\xEF\xBB\xBFk = v\r\nlast = 1", { { "k", "v" }, { "last", "1" } } },
        { "keys of letters, digits, '-', '_' and '.'", "on-scroll.up_2 = x\n",
            { { "on-scroll.up_2", "x" } } },
        { "bytes that are no UTF-8 are kept", "text = \xff\xfe\n", { { "text", "\xff\xfe" } } },
    };
    for (const GoodCase& c : cases) {
        // Declared ahead of the settings, so whatever reading prints is caught, and stderr is put
        // back at the end of each turn.
        StderrCapture errors;
        NSettings settings;
        EXPECT_EQ(settings.SetToText(c.text, "good.conf"), N_OK) << c.name;
        EXPECT_EQ(AllValues(settings), c.values) << c.name;
        EXPECT_EQ(settings.CountErrors(), 0) << c.name;
        EXPECT_EQ(errors.Text(), "") << c.name;
    }
}

// The line stands without its newline, which the test adds when it builds the text.
struct MalformedCase {
    const char* name;
    std::string line;
    const char* said; // a part of the stderr line
};

TEST(Settings, AMalformedLineIsSkippedWithOneLineNamingFileLineAndFault)
{
    // The NUL case passes its length, 10, because a plain literal would end at the NUL and leave
    // the well-formed "exec = a". The long line is the limit plus the four bytes of "k = ", so it
    // is over by 4.
    const MalformedCase cases[] = {
        { "no '='", "exec date", "no '=' after the key \"exec\"" },
        { "no key", "= value", "a line is \"key = value\"" },
        { "a key with a space in it", "on click = x", "no '=' after the key \"on\"" },
        { "an unclosed double quote", "format = \"abc", "has no closing '\"'" },
        { "an unclosed single quote", "format = 'abc", "has no closing \"'\"" },
        { "text after a closing quote", "exec = \"a\" b", "text after the closing quote" },
        { "an unknown escape", "format = \"\\q\"", "unknown escape \\q" },
        { "\\x without hex digits", "format = \"\\xZ1\"", "\\x without two hex digits" },
        { "\\x00", "format = \"\\x00\"", "\\x00, which is no character" },
        { "a lone backslash at the end", "format = \"abc\\", "ends in a lone '\\'" },
        { "an unclosed section", "[left", "has no closing ']'" },
        { "an empty section", "[]", "a section is named with letters" },
        { "a section with a bad name", "[a b]", "a section is named with letters" },
        { "text after a section", "[left] x", "text after the section header [left]" },
        { "a NUL byte", std::string("exec = a\0b", 10), "holds a NUL byte" },
        { "a line too long", "k = " + std::string(N_SETTINGS_MAX_LINE, 'x'),
            "longer than 4096 bytes" },
    };
    for (const MalformedCase& c : cases) {
        StderrCapture errors;
        NSettings settings;
        std::string text = "before = 1\n" + c.line + "\nafter = 2\n";
        // A malformed line does not fail the file: the status stays N_OK, and only CountErrors()
        // and stderr tell of it.
        EXPECT_EQ(settings.SetToText(text, "/m/60-x.conf"), N_OK) << c.name;
        EXPECT_EQ(settings.CountErrors(), 1) << c.name;
        EXPECT_EQ(AllValues(settings), (Values { { "before", "1" }, { "after", "2" } }))
            << c.name << ": the lines around it still count";
        std::vector<std::string> lines = errors.Lines();
        // An assertion rather than an expectation, since lines[0] is read below.
        ASSERT_EQ(lines.size(), 1u) << c.name << ": " << errors.Text();
        // Both searches must stop at the same colon, the first in the line. In "prog:
        // /m/60-x.conf:2: ..." both give 4, so nothing but the program's name stands before the
        // file and the line number.
        EXPECT_EQ(lines[0].find(": /m/60-x.conf:2: "), lines[0].find(':'))
            << c.name << ": the program, the file and the line come first: " << lines[0];
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << c.name << ": " << lines[0];
        EXPECT_NE(lines[0].find("the line is skipped"), std::string::npos) << lines[0];
    }
}

// Values are kept as text and judged only when asked for as a type, so "c = maybe" and "x = 2s"
// load without an error and fail later in FindBool() and FindNumber().
TEST(Settings, BooleansAndNumbers)
{
    NSettings settings;
    ASSERT_EQ(settings.SetToText("a = Yes\nb = off\nc = maybe\nn = 2.5\nm = -3\np = +4\n"
                                 "x = 2s\ne = 1e3\nw = \n",
                  "values.conf"),
        N_OK);
    bool flag = false;
    EXPECT_EQ(settings.FindBool("a", &flag), N_OK);
    EXPECT_TRUE(flag);
    EXPECT_EQ(settings.FindBool("b", &flag), N_OK);
    EXPECT_FALSE(flag);
    // Set to true first, because the flag was false after "off" and a failed call that cleared it
    // would otherwise go unseen.
    flag = true;
    EXPECT_EQ(settings.FindBool("c", &flag), N_BAD_VALUE);
    EXPECT_TRUE(flag) << "left alone";
    EXPECT_EQ(settings.FindBool("none", &flag), N_NAME_NOT_FOUND);
    double number = 0;
    EXPECT_EQ(settings.FindNumber("n", &number), N_OK);
    EXPECT_EQ(number, 2.5);
    EXPECT_EQ(settings.FindNumber("m", &number), N_OK);
    EXPECT_EQ(number, -3);
    EXPECT_EQ(settings.FindNumber("p", &number), N_OK);
    EXPECT_EQ(number, 4);
    // A number must fill the whole value: a unit after it, an exponent, an empty value and a word
    // are each refused, with a status that differs from the one for a missing key.
    for (const char* bad : { "x", "e", "w", "a" })
        EXPECT_EQ(settings.FindNumber(bad, &number), N_BAD_VALUE) << bad;
    EXPECT_EQ(settings.FindNumber("none", &number), N_NAME_NOT_FOUND);
    // Lines count from 1: a, b and c take the first three, so n is on 4 and x, reported below, on
    // 7.
    EXPECT_EQ(settings.LineOf("n"), 4);

    StderrCapture errors;
    // The caller gives only the key and the fault; the file's name and the key's line are put in
    // front by Report().
    settings.Report("x", "\"x\" is not a number of seconds");
    EXPECT_EQ(errors.Lines().size(), 1u);
    EXPECT_NE(
        errors.Text().find("values.conf:7: \"x\" is not a number of seconds"), std::string::npos)
        << errors.Text();
}

TEST(Settings, FilesAreReadFromTheirFolderOnly)
{
    TempFolder folder;
    folder.Write("modules/60-weather.conf", "exec = curl -s wttr.in\n");
    folder.Write("modules/same-folder-target.conf", "k = inside\n");
    // Link targets are relative to the folder that holds the link, so this one stays inside
    // modules, while "../elsewhere/secret.conf" below leaves it.
    folder.Link("modules/linked.conf", "same-folder-target.conf");
    folder.Write("elsewhere/secret.conf", "k = outside\n");
    folder.Link("modules/out.conf", "../elsewhere/secret.conf");
    folder.Link("modules/dangling.conf", "nothing.conf");
    // One byte over the limit, and all of it a comment, so only the size can be the reason for
    // refusing it.
    folder.Write("modules/big.conf", std::string(N_SETTINGS_MAX_SIZE + 1, '#'));
    // Fills the file to exactly the limit with comment rows of at most 64 bytes, short enough not
    // to break the limit on a line. With 65536 bytes, the first 6 leave 65530: 1023 full rows and
    // a last one of 57 '#' and a newline.
    std::string fits = "k = v\n";
    while (fits.size() < size_t(N_SETTINGS_MAX_SIZE))
        fits
            += std::string(std::min<size_t>(63, N_SETTINGS_MAX_SIZE - fits.size() - 1), '#') + "\n";
    folder.Write("modules/just-fits.conf", fits);
    folder.MakeFolder("modules/folder.conf");
    std::string modules = (folder.Path() / "modules").string();
    // Opening a FIFO to read normally blocks until a writer comes, and none ever does here, so a
    // reader that opened it that way would hang the test.
    ASSERT_EQ(mkfifo((folder.Path() / "modules/fifo.conf").c_str(), 0600), 0);

    // A file that is not there, or a link to nothing, gives its status in silence, as having no
    // settings is no fault. The other refusals must each say why in one line.
    struct Case {
        const char* name;
        status_t status;
        const char* value; // of "k" or "exec"; null: empty settings
        const char* said; // null: nothing on stderr
    } cases[] = {
        { "60-weather.conf", N_OK, "curl -s wttr.in", nullptr },
        { "linked.conf", N_OK, "inside", nullptr },
        { "just-fits.conf", N_OK, "v", nullptr },
        { "missing.conf", N_ENTRY_NOT_FOUND, nullptr, nullptr },
        { "dangling.conf", N_ENTRY_NOT_FOUND, nullptr, nullptr },
        { "out.conf", N_NOT_ALLOWED, nullptr, "a link that leads out of its folder" },
        { "big.conf", N_BAD_VALUE, nullptr, "larger than 64 KiB" },
        { "folder.conf", N_BAD_TYPE, nullptr, "not a regular file" },
        { "fifo.conf", N_BAD_TYPE, nullptr, "not a regular file" },
        { "../elsewhere/secret.conf", N_BAD_VALUE, nullptr, "one name inside its folder" },
        { "..", N_BAD_VALUE, nullptr, "one name inside its folder" },
        { "", N_BAD_VALUE, nullptr, "one name inside its folder" },
    };
    for (const Case& c : cases) {
        StderrCapture errors;
        NSettings settings;
        EXPECT_EQ(settings.SetTo(modules.c_str(), c.name), c.status) << c.name;
        EXPECT_EQ(settings.InitCheck(), c.status) << c.name;
        // The files hold either "k" or "exec", so one lookup is the other's fallback. With
        // neither, the result is null, which EXPECT_STREQ takes as equal only to a null
        // expectation.
        const char* value = settings.Get("k", settings.Get("exec"));
        EXPECT_STREQ(value, c.value) << c.name;
        if (c.said) {
            ASSERT_EQ(errors.Lines().size(), 1u) << c.name << ": " << errors.Text();
            EXPECT_NE(errors.Text().find(c.said), std::string::npos) << errors.Text();
            EXPECT_NE(errors.Text().find(modules), std::string::npos)
                << c.name << ": the line names the file: " << errors.Text();
        } else {
            EXPECT_EQ(errors.Text(), "") << c.name;
        }
    }
}

// A module is handed the link's target; its settings are named after the link.
TEST(Settings, AModuleReadsTheSettingsNamedAfterItsFolderEntry)
{
    // A final ".so" gives way to ".conf", and any other name has ".conf" added. ".so" alone has
    // nothing before the ending, so it counts as a plain name, and an empty name stays empty.
    EXPECT_EQ(NSettings::SettingsNameFor("60-weather.so"), "60-weather.conf");
    EXPECT_EQ(NSettings::SettingsNameFor("clock"), "clock.conf");
    EXPECT_EQ(NSettings::SettingsNameFor(".so"), ".so.conf");
    EXPECT_EQ(NSettings::SettingsNameFor(""), "");

    TempFolder folder;
    folder.Write("stock/command.so", "");
    // A decoy: if the settings were looked up beside the link's target, "stock" would turn up in
    // the list below.
    folder.Write("stock/command.conf", "exec = stock\n");
    folder.MakeFolder("modules");
    folder.Link("modules/60-weather.so", "../stock/command.so");
    folder.Link("modules/70-volume.so", "../stock/command.so");
    folder.Write("modules/60-weather.conf", "exec = weather\n");
    folder.Write("modules/70-volume.conf", "exec = volume\n");

    NDirectory modules((folder.Path() / "modules").c_str());
    NEntry entry;
    std::vector<std::string> seen;
    // Both links lead to the same stock/command.so, so only the names they have in modules can
    // tell their settings apart.
    while (modules.GetNextEntry(&entry, true) == N_OK) {
        if (!entry.IsFile())
            continue;
        NSettings settings;
        // Path() must name the file that was looked for even when the call fails, as the text for
        // the failed entries is built from it.
        if (settings.SetToModule(&entry) == N_OK)
            seen.push_back(settings.Get("exec", "(none)"));
        else
            seen.push_back(std::string("(no settings for ") + settings.Path() + ")");
    }
    // The .conf files are entries too, and have no settings file of their own.
    std::string folder_path = modules.Path();
    // The comparison depends on order too: the entries must come sorted by name, which puts each
    // .conf before the .so of the same stem.
    EXPECT_EQ(seen,
        (std::vector<std::string> { "(no settings for " + folder_path + "/60-weather.conf.conf)",
            "weather", "(no settings for " + folder_path + "/70-volume.conf.conf)", "volume" }));

    // A null entry and an entry that was never set are told apart by their statuses.
    NSettings none;
    EXPECT_EQ(none.SetToModule(nullptr), N_BAD_VALUE);
    NEntry unset;
    EXPECT_EQ(none.SetToModule(&unset), N_NO_INIT);
}

} // namespace
