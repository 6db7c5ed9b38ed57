// The command module: its settings read into values (a table of files, good and bad), the
// pure steps it takes with a line, and the module itself, linked into a folder under names of
// its own and hosted by the harness as the bar hosts it, with real shells behind it.
#include "command/CommandSettings.h"

#include "tests/user/UserTesting.h"

#include <nelk/nelk.h>
#include <nelk/testing/module.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace user_testing;
using nelk::testing::ModuleHarness;
using nelk::testing::PixelOf;
using stock::CommandConfig;

namespace {

// Reads text as if it were the file /m/60-x.conf. The capture starts before the settings are
// parsed, so errors counts the stderr lines of both the parser and the reader. It counts lines,
// not their wording.
std::optional<CommandConfig> ConfigOf(const std::string& text, int32* errors = nullptr)
{
    StderrCapture captured;
    NSettings settings;
    settings.SetToText(text, "/m/60-x.conf");
    std::optional<CommandConfig> config = stock::ReadCommandConfig(settings, "60-x");
    if (errors)
        *errors = int32(captured.Lines().size());
    return config;
}

TEST(CommandSettings, EachKeyReadsIntoItsValue)
{
    // Starts at -1 so that the 0 expected below can only have been written by ConfigOf.
    int32 errors = -1;
    // The times and the range here differ from the defaults that the next test pins down (5 s, 30
    // s, 0 to 100), so a key that is dropped shows up as a wrong value.
    std::optional<CommandConfig> config = ConfigOf("exec = date\ninterval = 2.5\ntimeout = 7\n"
                                                   "format = [{}]\nhide-empty = yes\ngraph = on\n"
                                                   "min = -10\nmax = 40\non-click = a\n"
                                                   "on-middle-click = b\non-right-click = c\n"
                                                   "on-scroll-up = d\non-scroll-down = e\n",
        &errors);
    // An assertion, not an expectation: the lines below dereference the optional, which must not
    // be done when it is empty.
    ASSERT_TRUE(config);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(config->name, "60-x");
    EXPECT_EQ(config->exec, "date");
    EXPECT_EQ(config->schedule, N_COMMAND_EVERY);
    // Seconds in the file become microseconds in the config: 2.5 gives 2500000.
    EXPECT_EQ(config->interval, 2500000);
    EXPECT_EQ(config->timeout, 7000000);
    EXPECT_EQ(config->format, "[{}]");
    EXPECT_TRUE(config->hide_empty);
    EXPECT_TRUE(config->graph);
    EXPECT_EQ(config->min, -10);
    EXPECT_EQ(config->max, 40);
    // The array is in the order of PointerAction: left, middle, right, wheel up, wheel down. The
    // button number is the index plus one, so wheel up, at index 3, is button 4.
    EXPECT_EQ(config->on, (std::array<std::string, 5> { "a", "b", "c", "d", "e" }));
    for (size_t i = 0; i < stock::pointer_actions; i++)
        EXPECT_EQ(stock::ButtonNumberOf(stock::PointerAction(i)), int(i) + 1);
}

TEST(CommandSettings, SchedulesDefaultsAndBadValues)
{
    // One settings text and what must come of it. A bad value costs one line on stderr and falls
    // back to its default, but the module is still shown; only a text with neither a command nor a
    // format gives no config.
    struct Case {
        const char* name;
        std::string text;
        bool shown;
        int32 errors;
        command_schedule schedule;
        // In microseconds, and it depends on the schedule: once keeps the ordinary default of 5 s,
        // while continuous has a default of 1 s.
        bigtime_t interval;
        // In microseconds, where 0 means no timeout. Continuous gets 0 unless the file sets one,
        // since such a command is meant to go on running.
        bigtime_t timeout;
    } cases[] = {
        { "the defaults", "exec = x\n", true, 0, N_COMMAND_EVERY, 5000000, 30000000 },
        { "once", "exec = x\ninterval = once\n", true, 0, N_COMMAND_ONCE, 5000000, 30000000 },
        { "continuous has no timeout", "exec = x\ninterval = continuous\n", true, 0,
            N_COMMAND_CONTINUOUS, 1000000, 0 },
        { "continuous with one", "exec = x\ninterval = continuous\ntimeout = 3\n", true, 0,
            N_COMMAND_CONTINUOUS, 1000000, 3000000 },
        { "no timeout", "exec = x\ntimeout = none\n", true, 0, N_COMMAND_EVERY, 5000000, 0 },
        { "an interval too short", "exec = x\ninterval = 0.01\n", true, 1, N_COMMAND_EVERY, 5000000,
            30000000 },
        { "an interval that is no number", "exec = x\ninterval = often\n", true, 1, N_COMMAND_EVERY,
            5000000, 30000000 },
        { "a negative timeout", "exec = x\ntimeout = -1\n", true, 1, N_COMMAND_EVERY, 5000000,
            30000000 },
        { "booleans that are none", "exec = x\ngraph = maybe\nhide-empty = 2\n", true, 2,
            N_COMMAND_EVERY, 5000000, 30000000 },
        { "max not above min", "exec = x\nmin = 5\nmax = 5\n", true, 1, N_COMMAND_EVERY, 5000000,
            30000000 },
        { "an unknown key and one in a section", "exec = x\non_click = y\n[more]\nexec = z\n", true,
            2, N_COMMAND_EVERY, 5000000, 30000000 },
        { "a text without a command", "format = 🔊\non-click = mixer\n", true, 0, N_COMMAND_EVERY,
            5000000, 30000000 },
        { "nothing to show", "interval = 5\n", false, 1, N_COMMAND_EVERY, 0, 0 },
        { "an empty file", "", false, 1, N_COMMAND_EVERY, 0, 0 },
    };
    for (const Case& c : cases) {
        int32 errors = -1;
        std::optional<CommandConfig> config = ConfigOf(c.text, &errors);
        EXPECT_EQ(errors, c.errors) << c.name << ": lines on stderr";
        ASSERT_EQ(config.has_value(), c.shown) << c.name;
        // The rows that show nothing end here; their schedule and times are fillers that are not
        // compared.
        if (!config)
            continue;
        EXPECT_EQ(config->schedule, c.schedule) << c.name;
        EXPECT_EQ(config->interval, c.interval) << c.name;
        EXPECT_EQ(config->timeout, c.timeout) << c.name;
    }
    // The table looks only at the schedule and the times, so the range is checked here. Both ends
    // fall back together: keeping min = 5 beside a default max would give a range nobody wrote.
    std::optional<CommandConfig> kept = ConfigOf("exec = x\nmin = 5\nmax = 5\n");
    EXPECT_EQ(kept->min, 0);
    EXPECT_EQ(kept->max, 100) << "a range that makes no sense gives the default one";
}

TEST(CommandSettings, FormatsNumbersAndShares)
{
    // Each {} in the format is replaced, not just the first, and a lone brace is copied as it
    // stands.
    EXPECT_EQ(stock::Formatted("{}", "42"), "42");
    EXPECT_EQ(stock::Formatted("vol {}% ({})", "42"), "vol 42% (42)");
    EXPECT_EQ(stock::Formatted("no braces", "42"), "no braces");
    EXPECT_EQ(stock::Formatted("{", "42"), "{");
    EXPECT_EQ(stock::Formatted("{}", ""), "");

    // LeadingNumber takes the first number found in the line, even after words: "load 0.25 0.5"
    // gives 0.25. A sign counts only with a digit behind it, so the hyphens of "up-and-down 3" are
    // passed over and the result is 3, not -3.
    struct Number {
        const char* line;
        std::optional<double> value;
    } numbers[] = {
        { "42", 42 },
        { "-3.5 °C", -3.5 },
        { "load 0.25 0.5", 0.25 },
        { "+7", 7 },
        { "up-and-down 3", 3 },
        { "no number", std::nullopt },
        { "", std::nullopt },
        { "-", std::nullopt },
    };
    for (const Number& n : numbers)
        EXPECT_EQ(stock::LeadingNumber(n.line), n.value) << n.line;

    // The share is (value - min) / (max - min), held between 0 and 1: 15 in 10 to 20 gives 5 / 10
    // = 0.5. Equal ends give 0 instead of a division by zero. The expected values are exact in
    // binary, so plain equality will do.
    EXPECT_EQ(stock::ShareOf(50, 0, 100), 0.5f);
    EXPECT_EQ(stock::ShareOf(-5, 0, 100), 0.0f);
    EXPECT_EQ(stock::ShareOf(500, 0, 100), 1.0f);
    EXPECT_EQ(stock::ShareOf(15, 10, 20), 0.5f);
    EXPECT_EQ(stock::ShareOf(1, 5, 5), 0.0f);
}

// A modules folder with the command module linked in under names of its own.
class CommandFolder {
public:
    // The module linked in as name.so with these settings (none when settings is null).
    std::string Add(const std::string& name, const char* settings)
    {
        // Each name is a link to the same built module. The settings must carry the same base name
        // beside it, as 60-x.so and 60-x.conf, because the module finds them by the name it was
        // loaded under.
        folder.Link("modules/" + name + ".so", NELK_BUILD_DIR "/modules/command.so");
        if (settings)
            folder.Write("modules/" + name + ".conf", settings);
        // The path of the link, not of the file it points to: loading the target itself would lose
        // the name and with it the settings.
        return (folder.Path() / "modules" / (name + ".so")).string();
    }
    // The folder above modules, where tests keep the files their commands write, apart from the
    // modules and their settings.
    std::filesystem::path Path() const { return folder.Path(); }

private:
    // Tests declare the CommandFolder before their harnesses, so it is destroyed after them and
    // the links and files outlast the modules that use them.
    TempFolder folder;
};

// The width the view takes for a text: the string's width in the default font, rounded up, plus 3.
// Tests compare it for equality, so it must change together with the module's own sum. It does not
// hold for a hidden empty text, whose width is 0.
float TextWidth(const std::string& text)
{
    return std::ceil(NFont().StringWidth(text.c_str())) + 3;
}

// Whether some pixel is as dark as the text's ink (anti-aliased: near it).
bool ShowsText(const nelk::testing::Image& image)
{
    return std::any_of(image.pixels.begin(), image.pixels.end(), [](uint32 pixel) {
        // Looks at the three low bytes, one per colour channel, and ignores the top one. All three
        // must be under 0x60, so a strongly coloured pixel with one bright channel does not pass
        // for ink.
        return (pixel & 0xff) < 0x60 && (pixel >> 8 & 0xff) < 0x60 && (pixel >> 16 & 0xff) < 0x60;
    });
}

bool Shows(const nelk::testing::Image& image, rgb_color color)
{
    // Wants the exact colour, unlike ShowsText: blended edge pixels do not count, so at least one
    // pixel must be fully covered.
    return std::any_of(image.pixels.begin(), image.pixels.end(),
        [&](uint32 pixel) { return pixel == PixelOf(color); });
}

// Waits, letting the module's time pass, until its view is as wide as wanted.
bool WaitForWidth(ModuleHarness& harness, float width, int timeout_ms = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Sees only the width, never the text, and returns at once if the width already fits. A test
    // that waits for a change must therefore choose a new text that differs in width from the one
    // before it.
    while (harness.ViewBounds().Width() != width) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The wait is what lets the module receive its command's output; a plain sleep here would
        // not drive the harness.
        harness.Wait(10);
    }
    // The view may have its width before the work that follows from it is done. Waiting for idle
    // lets callers read the frame and the pixels straight away.
    return harness.WaitUntilIdle() == N_OK;
}

TEST(CommandModule, DeclinesWithoutSettingsAndWithNothingToShow)
{
    CommandFolder folder;
    std::string bare = folder.Add("10-bare", nullptr);
    std::string empty = folder.Add("20-empty", "# nothing\n");
    ModuleHarness without;
    EXPECT_EQ(without.Load(bare.c_str()), N_DECLINED) << "no settings file, no frame";
    // Captures only from here, after the first load, so the single line expected below belongs to
    // the module with the empty settings.
    StderrCapture errors;
    ModuleHarness with_nothing;
    EXPECT_EQ(with_nothing.Load(empty.c_str()), N_DECLINED);
    EXPECT_EQ(errors.Lines().size(), 1u) << errors.Text();
    EXPECT_NE(errors.Text().find("20-empty.conf: there is neither \"exec\""), std::string::npos)
        << errors.Text();
}

TEST(CommandModule, ShowsTheFirstLineFormattedAndFollowsItsWidth)
{
    CommandFolder folder;
    // The doubled backslashes leave \n for the shell's printf to turn into line ends. The command
    // prints two lines so that showing the wrong one, or both, would give another width.
    std::string module = folder.Add("60-hello",
        "exec = printf 'hello\\nsecond line\\n'\n"
        "interval = once\nformat = <{}>\n");
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(module.c_str()), N_OK) << status_text(harness.LoadStatus());
    ASSERT_TRUE(WaitForWidth(harness, TextWidth("<hello>")))
        << "the view never took the width of \"<hello>\": " << harness.ViewBounds().Width();
    EXPECT_TRUE(ShowsText(harness.ReadView())) << "its text is drawn";
    // The frame is 8 wider than the view it holds. That is its border alone, as the hide-empty
    // test shows with a view of width 0.
    EXPECT_EQ(harness.FrameBounds().Width(), TextWidth("<hello>") + 8) << "the frame followed";
}

TEST(CommandModule, TwoNamesAreTwoFramesWithTheirOwnSettings)
{
    CommandFolder folder;
    std::string first = folder.Add("60-first", "exec = echo one\ninterval = once\n");
    std::string second
        = folder.Add("70-second", "exec = echo \"$LINTRA_MODULE is here\"\ninterval = once\n");
    // Both are loaded at the same time from one module file, so settings or text shared between
    // the two instances would show as a wrong width in one of them.
    ModuleHarness one, two;
    ASSERT_EQ(one.Load(first.c_str()), N_OK);
    ASSERT_EQ(two.Load(second.c_str()), N_OK);
    EXPECT_TRUE(WaitForWidth(one, TextWidth("one"))) << one.ViewBounds().Width();
    EXPECT_TRUE(WaitForWidth(two, TextWidth("70-second is here")))
        << "the module's name is in its command's environment: " << two.ViewBounds().Width();
}

// Runs are counted by a file each run appends to, and shown.
TEST(CommandModule, IntervalOnceAndContinuous)
{
    CommandFolder folder;
    std::string counter = (folder.Path() / "runs").string();
    // Each run adds one line and then prints how many there are, so the text shown is the number
    // of the run. Reading through < makes wc print the number without a file name.
    std::string count = "exec = echo x >> '" + counter + "'; wc -l < '" + counter + "'\n";
    std::string every = folder.Add("60-every", (count + "interval = 0.2\n").c_str());
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(every.c_str()), N_OK);
    EXPECT_TRUE(WaitForWidth(harness, TextWidth("3"))) << "a third run within ten seconds";
    // Closed before the counter is removed: a module still running every 0.2 s would go on adding
    // lines to the file that the next part counts.
    harness.Close();

    std::filesystem::remove(counter);
    std::string once = folder.Add("70-once", (count + "interval = once\n").c_str());
    ModuleHarness single;
    ASSERT_EQ(single.Load(once.c_str()), N_OK);
    ASSERT_TRUE(WaitForWidth(single, TextWidth("1")));
    // Gives a second run time to happen, then looks at the file itself, which would hold a second
    // x even if the view had not changed.
    ASSERT_EQ(single.Wait(600), N_OK);
    EXPECT_EQ(Lines(counter), std::vector<std::string>({ "x" })) << "once is once";

    // The read meets the end of /dev/null at once and does not hold the command up. The 0.3 s
    // pause leaves time to see "a" before it is replaced, and the last sleep keeps the command
    // alive, so the second line must be shown while it still runs.
    std::string continuous = folder.Add("80-continuous",
        "exec = echo a; read never < /dev/null; sleep 0.3; echo 'b b b'; sleep 60\n"
        "interval = continuous\n");
    ModuleHarness streaming;
    ASSERT_EQ(streaming.Load(continuous.c_str()), N_OK);
    EXPECT_TRUE(WaitForWidth(streaming, TextWidth("a")));
    EXPECT_TRUE(WaitForWidth(streaming, TextWidth("b b b"))) << "each line replaces the text";
}

// A command that never ends is killed at its timeout and when the module goes; both within a
// bound, and nothing is left of it.
TEST(CommandModule, AHungCommandIsKilledAtItsTimeoutAndAtUnload)
{
    CommandFolder folder;
    std::string pids = (folder.Path() / "pids").string();
    // The shell writes its own pid before it hangs, so the test can follow that process from
    // outside the module.
    std::string hang = "exec = echo $$ >> '" + pids + "'; sleep 60\n";
    // With an interval of 60 s no second run starts during the test, and the file keeps exactly
    // one pid.
    std::string timed = folder.Add("60-timed", (hang + "timeout = 0.3\ninterval = 60\n").c_str());
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(timed.c_str()), N_OK);
    ASSERT_TRUE(WaitUntil([&] { return Lines(pids).size() == 1; })) << "the command never ran";
    pid_t first = pid_t(std::stoi(Lines(pids)[0]));
    // StateOf gives 0 once the pid is gone altogether; a killed process that was not yet reaped
    // would still have a state, Z.
    EXPECT_TRUE(WaitUntil([&] { return StateOf(first) == 0; }))
        << "the command was not killed and reaped at its timeout";
    harness.Close();

    std::filesystem::remove(pids);
    // Without a timeout only the unload can end this command, so what follows tests Close alone.
    std::string held = folder.Add("70-held", (hang + "timeout = none\n").c_str());
    ModuleHarness unloaded;
    ASSERT_EQ(unloaded.Load(held.c_str()), N_OK);
    ASSERT_TRUE(WaitUntil([&] { return Lines(pids).size() == 1; })) << "the command never ran";
    pid_t second = pid_t(std::stoi(Lines(pids)[0]));
    auto closing = std::chrono::steady_clock::now();
    unloaded.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
    // Checked without waiting, because Close must have reaped the shell by the time it returns.
    // The rest of its group is waited for below: those processes are killed too, but may take a
    // moment to vanish.
    EXPECT_EQ(StateOf(second), 0) << "the command is killed and reaped when the view goes";
    EXPECT_TRUE(WaitUntil([&] { return MembersOfGroup(second).empty(); }))
        << "its sleep went with it";
    // Covers the whole test process, so a child left by the first module, or by an earlier test in
    // the same process, fails here too.
    EXPECT_EQ(ChildrenOf(getpid()), std::vector<pid_t>()) << "no child and no zombie is left";
}

TEST(CommandModule, AFloodAndWhatIsNoTextLeaveTheBarWell)
{
    CommandFolder folder;
    // yes never stops by itself, so the line has to be shown although the command would not end on
    // its own.
    std::string flood = folder.Add("60-flood", "exec = yes 'so many lines'\ninterval = once\n");
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(flood.c_str()), N_OK);
    EXPECT_TRUE(WaitForWidth(harness, TextWidth("so many lines"))) << "its first line shows";
    EXPECT_EQ(harness.WaitUntilIdle(), N_OK) << "the bar keeps up";
    harness.Close();

    // The shell's printf makes the byte 0xFF, which is never valid in UTF-8, and a NUL. Each
    // becomes one replacement character, five characters in all; a text cut at the NUL would be
    // narrower.
    std::string broken
        = folder.Add("70-broken", "exec = printf 'a\\377b\\000c'\ninterval = once\n");
    ModuleHarness text;
    ASSERT_EQ(text.Load(broken.c_str()), N_OK);
    EXPECT_TRUE(WaitForWidth(text, TextWidth("a\uFFFDb\uFFFDc")))
        << "stray bytes and NULs show as U+FFFD: " << text.ViewBounds().Width();
}

// A click runs on-click with the module's name, the button and the pointer's place, and the
// text is refreshed once it has ended.
TEST(CommandModule, AClickRunsItsCommandAndRefreshesTheText)
{
    CommandFolder folder;
    std::string clicked = (folder.Path() / "clicked").string();
    // Until the click the file is missing, so cat fails and the text is "none". With interval =
    // once no timed run comes later, so a new text can only come from the refresh after the click.
    std::string module = folder.Add("60-clicky",
        ("exec = cat '" + clicked + "' 2>/dev/null || echo none\ninterval = once\n"
            + "on-click = echo \"$LINTRA_MODULE $LINTRA_BUTTON $LINTRA_X,$LINTRA_Y\" > '" + clicked
            + "'\n")
            .c_str());
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(module.c_str()), N_OK);
    ASSERT_TRUE(WaitForWidth(harness, TextWidth("none")));
    // The point comes back in the variables: button 1 at (3, 4) writes "60-clicky 1 3,4".
    ASSERT_EQ(harness.Click(NPoint(3, 4)), N_OK);
    EXPECT_TRUE(WaitForWidth(harness, TextWidth("60-clicky 1 3,4")))
        << "the text after the click: " << harness.ViewBounds().Width();
}

TEST(CommandSettings, ButtonsAndTheWheelAreTheirActions)
{
    EXPECT_EQ(stock::ActionOfButton(N_PRIMARY_MOUSE_BUTTON), stock::PointerAction::Click);
    EXPECT_EQ(stock::ActionOfButton(N_TERTIARY_MOUSE_BUTTON), stock::PointerAction::MiddleClick);
    EXPECT_EQ(stock::ActionOfButton(N_SECONDARY_MOUSE_BUTTON), stock::PointerAction::RightClick);
    EXPECT_EQ(stock::ActionOfButton(0), std::nullopt);
    EXPECT_EQ(stock::ActionOfButton(8), std::nullopt);
    // One wheel movement, the whole steps it must yield and the fraction left for the next one.
    // Negative is up. The rows are one sequence, not separate cases, so their order matters.
    struct Turn {
        float dy;
        int steps;
        float carried;
    } turns[] = {
        { -1, -1, 0 }, // a notch up
        { 2, 2, 0 }, // two down at once
        { 0.5f, 0, 0.5f }, // half of one: none yet
        { 0.5f, 1, 0 }, // and the other half
        { -0.25f, 0, -0.25f }, { -1.5f, -1, -0.75f },
        { 0.75f, 0, 0 }, // back: what was carried is undone
        { NAN, 0, 0 }, { 1e9f, 1000, 0 }, // held to a thousand runs
    };
    // Handed on from row to row: -0.25 yields no step and stays, then -1.5 makes -1.75, which is
    // one step up with -0.75 left, and 0.75 brings it back to 0. NaN yields nothing and leaves no
    // NaN behind; the huge turn is cut to 1000 steps and its excess is dropped, not carried.
    float carried = 0;
    for (const Turn& t : turns) {
        EXPECT_EQ(stock::WheelSteps(&carried, t.dy), t.steps) << t.dy;
        EXPECT_FLOAT_EQ(carried, t.carried) << t.dy;
    }
}

// Each button and each way of the wheel runs its own command, with its number in LINTRA_BUTTON,
// and the text is refreshed after it; fractions of a step add up.
TEST(CommandModule, EachButtonAndTheWheelRunTheirOwnCommand)
{
    CommandFolder folder;
    std::string done = (folder.Path() / "done").string();
    // Makes the value of one settings key: a command that appends its word and the button number
    // to the file. The line end it closes with separates it from the next key.
    auto writes = [&](const char* what) {
        return std::string("echo ") + what + " $LINTRA_BUTTON >> '" + done + "'\n";
    };
    // The module's own command shows the last line of that file, so each refresh shows which
    // action ran last.
    std::string module = folder.Add("60-buttons",
        ("exec = tail -n 1 '" + done + "' 2>/dev/null || echo none\ninterval = once\n"
            + "on-click = " + writes("click") + "on-middle-click = " + writes("middle")
            + "on-right-click = " + writes("right") + "on-scroll-up = " + writes("up")
            + "on-scroll-down = " + writes("down"))
            .c_str());
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(module.c_str()), N_OK);
    ASSERT_TRUE(WaitForWidth(harness, TextWidth("none")));
    struct Action {
        std::function<status_t()> act;
        const char* shown;
    } actions[] = {
        { [&] { return harness.ClickButton(NPoint(2, 2), N_TERTIARY_MOUSE_BUTTON); }, "middle 2" },
        { [&] { return harness.ClickButton(NPoint(2, 2), N_SECONDARY_MOUSE_BUTTON); }, "right 3" },
        { [&] { return harness.Scroll(NPoint(2, 2), 0, -1); }, "up 4" },
        { [&] { return harness.Scroll(NPoint(2, 2), 0, 1); }, "down 5" },
        { [&] { return harness.Click(NPoint(2, 2)); }, "click 1" },
    };
    for (const Action& action : actions) {
        ASSERT_EQ(action.act(), N_OK) << action.shown;
        // Waiting for the refreshed text before the next action means its command has ended, which
        // fixes the order of the lines compared at the end.
        EXPECT_TRUE(WaitForWidth(harness, TextWidth(action.shown)))
            << action.shown << ": the text after it: " << harness.ViewBounds().Width();
    }
    // Half a step, then the other half: one run.
    ASSERT_EQ(harness.Scroll(NPoint(2, 2), 0, 0.5f), N_OK);
    ASSERT_EQ(harness.Scroll(NPoint(2, 2), 0, 0.5f), N_OK);
    // The text was "click 1" before, so this width can only come from a new run. Had each half
    // step run the command, the list below would hold one "down 5" too many.
    EXPECT_TRUE(WaitForWidth(harness, TextWidth("down 5")));
    ASSERT_EQ(harness.Scroll(NPoint(2, 2), 2, 0), N_OK); // sideways: no command
    // Time for a command that should not have run to leave its line in the file.
    ASSERT_EQ(harness.Wait(300), N_OK);
    EXPECT_EQ(Lines(done),
        (std::vector<std::string> { "middle 2", "right 3", "up 4", "down 5", "click 1", "down 5" }))
        << "each command once, for the button or the way it was given for";
}

// A button without a command of its own runs nothing, on-click included.
TEST(CommandModule, AButtonWithoutACommandRunsNothing)
{
    CommandFolder folder;
    std::string done = (folder.Path() / "done").string();
    std::string module = folder.Add("60-left",
        ("exec = echo ready\ninterval = once\non-click = echo click >> '" + done + "'\n").c_str());
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(module.c_str()), N_OK);
    ASSERT_TRUE(WaitForWidth(harness, TextWidth("ready")));
    ASSERT_EQ(harness.ClickButton(NPoint(2, 2), N_SECONDARY_MOUSE_BUTTON), N_OK);
    ASSERT_EQ(harness.ClickButton(NPoint(2, 2), N_TERTIARY_MOUSE_BUTTON), N_OK);
    ASSERT_EQ(harness.Scroll(NPoint(2, 2), 0, -3), N_OK);
    // The left click comes last, after the three actions that must do nothing. The wait after its
    // line gives any late command from them time to write as well.
    ASSERT_EQ(harness.Click(NPoint(2, 2)), N_OK);
    EXPECT_TRUE(WaitUntil([&] { return Lines(done).size() == 1; }));
    ASSERT_EQ(harness.Wait(300), N_OK);
    EXPECT_EQ(Lines(done), std::vector<std::string> { "click" }) << "the left click alone";
}

TEST(CommandModule, HideEmptyShrinksTheFrameToItsBorder)
{
    CommandFolder folder;
    std::string flag = (folder.Path() / "flag").string();
    std::string module = folder.Add("60-maybe",
        ("exec = cat '" + flag + "' 2>/dev/null\ninterval = 0.2\nhide-empty = yes\n").c_str());
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(module.c_str()), N_OK);
    // Read straight after loading: the view starts without width and does not flash an empty text
    // first.
    EXPECT_EQ(harness.ViewBounds().Width(), 0) << "nothing to show: no width";
    EXPECT_EQ(harness.FrameBounds().Width(), 8) << "the frame is its border";
    // The temporary stream is closed at the end of this statement, which writes the line out. A
    // run that reads the file too early finds it empty, and the next one, 0.2 s later, finds the
    // text.
    std::ofstream(flag) << "now\n";
    EXPECT_TRUE(WaitForWidth(harness, TextWidth("now")));
    EXPECT_EQ(harness.FrameBounds().Width(), TextWidth("now") + 8) << "the bar laid itself out";
    std::filesystem::remove(flag);
    EXPECT_TRUE(WaitForWidth(harness, 0)) << "empty again";
    EXPECT_EQ(harness.FrameBounds().Width(), 8);

    // The command prints nothing, so {} becomes empty and "[]" is left.
    std::string shown = folder.Add("70-shown", "exec = true\ninterval = once\nformat = [{}]\n");
    ModuleHarness kept;
    ASSERT_EQ(kept.Load(shown.c_str()), N_OK);
    ASSERT_EQ(kept.Wait(300), N_OK);
    EXPECT_EQ(kept.ViewBounds().Width(), TextWidth("[]")) << "without hide-empty the format stays";
}

TEST(CommandModule, AGraphDrawsTheHistoryOfItsNumberWithTheNumberOverIt)
{
    CommandFolder folder;
    std::string module = folder.Add(
        "60-graph", "exec = echo 50\ninterval = 0.2\ngraph = yes\nmin = 0\nmax = 100\n");
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(module.c_str()), N_OK);
    // Checked before waiting for a reading: with graph on, the size is fixed and does not follow
    // the text.
    EXPECT_EQ(harness.ViewBounds(), NRect(0, 0, 41, 15)) << "the processor graph's size";
    // These three colours must match the ones the module draws with, since the pixels are compared
    // exactly.
    constexpr rgb_color ground = { 40, 44, 52, 255 };
    constexpr rgb_color column = { 80, 200, 120, 255 };
    constexpr rgb_color number = { 235, 235, 235, 255 };
    // (40, 14) is the foot of the newest column, filled by any reading high enough to draw a row.
    // The condition calls Wait itself so that the module's time passes between two looks.
    ASSERT_TRUE(WaitUntil([&] {
        harness.Wait(10);
        return harness.ReadView().At(40, 14) == PixelOf(column);
    })) << "the newest reading never showed at the right";
    // One picture for all the checks below, so that a new reading between them cannot make them
    // disagree.
    nelk::testing::Image view = harness.ReadView();
    EXPECT_EQ(view.At(0, 0), PixelOf(ground));
    // Half of the 13 rows a column can fill: up to row 8 from the bottom row 14.
    EXPECT_EQ(view.At(40, 8), PixelOf(column)) << "50 of 100 is half the height";
    // Half of 13 rows is 6.5, drawn as 7: rows 14 up to 8. Row 7 would be the eighth.
    EXPECT_EQ(view.At(40, 7), PixelOf(ground)) << "and no more";
    // Readings enter at the right and come 0.2 s apart, so shortly after the first one the history
    // is far from reaching the left edge.
    EXPECT_NE(view.At(1, 14), PixelOf(column)) << "the oldest columns have no reading";
    EXPECT_TRUE(Shows(view, number)) << "the number is drawn over the graph";

    std::string wordy
        = folder.Add("70-wordy", "exec = echo no number\ninterval = once\ngraph = yes\n");
    ModuleHarness other;
    ASSERT_EQ(other.Load(wordy.c_str()), N_OK);
    // Time for the single run to end; without it the missing column would prove nothing.
    ASSERT_EQ(other.Wait(300), N_OK);
    EXPECT_NE(other.ReadView().At(40, 14), PixelOf(column)) << "no number, no column";
}

} // namespace

namespace {

// The uname example runs its command on the kit's runner: the kernel's release, as uname
// prints it, sizes its view.
TEST(UnameExample, ShowsTheKernelsReleaseFromTheRunner)
{
    struct utsname_text {
        std::string release;
    } expected;
    {
        // Asks the system separately from the runner, so the expected width does not rest on the
        // code under test.
        FILE* pipe = popen("uname -r", "r");
        ASSERT_NE(pipe, nullptr);
        char line[256] = {};
        if (fgets(line, sizeof line, pipe))
            expected.release = std::string(line, strcspn(line, "\n"));
        // Also reaps the shell popen started, which the check for children at the end would
        // otherwise find.
        pclose(pipe);
    }
    // If nothing was read the release stays empty, and the test stops here instead of waiting for
    // the width of an empty text.
    ASSERT_FALSE(expected.release.empty());
    ModuleHarness harness;
    ASSERT_EQ(harness.Load(NELK_BUILD_DIR "/examples/uname.so"), N_OK);
    float width = std::ceil(NFont().StringWidth(expected.release.c_str())) + 3;
    EXPECT_TRUE(WaitForWidth(harness, width)) << "the view never took the release's width";
    // Closed before the children are counted, so that whatever the module still held has been
    // taken down.
    harness.Close();
    EXPECT_EQ(ChildrenOf(getpid()), std::vector<pid_t>()) << "nothing is left of uname";
}

} // namespace
