// The command runner with real shells: what a run posts, what its child gets (and does not
// get) of this process, and every way a command can misbehave: hanging, ignoring SIGTERM,
// flooding, printing what is no text, ending at once in a loop. After each, no process of the
// run is left, and no zombie: /proc says so.
#include <nelk/command.h>

#include "tests/user/Inbox.h"
#include "tests/user/UserTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace user_testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32 output = 'outp';

std::vector<std::string> LinesOf(const NMessage& message)
{
    std::vector<std::string> lines;
    const char* line = nullptr;
    for (int32 i = 0; message.FindString("line", i, &line) == N_OK; i++)
        lines.push_back(line);
    return lines;
}

bool Ended(const NMessage& message)
{
    bool ended = false;
    return message.FindBool("ended", &ended) == N_OK && ended;
}

int32 Int(const NMessage& message, const char* name)
{
    int32 value = -99;
    message.FindInt32(name, &value);
    return value;
}

bool Bool(const NMessage& message, const char* name)
{
    bool value = false;
    message.FindBool(name, &value);
    return value;
}

// The first message that ends a run, waiting for it.
std::optional<NMessage> FirstEnd(Inbox& inbox, int timeout_ms = 10000)
{
    std::optional<NMessage> found;
    inbox.WaitFor(
        [&](const std::vector<NMessage>& messages) {
            for (const NMessage& message : messages) {
                if (Ended(message)) {
                    found = message;
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

size_t CountEnds(const std::vector<NMessage>& messages)
{
    return size_t(std::count_if(messages.begin(), messages.end(), Ended));
}

command_options Once(bigtime_t timeout = 10000000)
{
    command_options options;
    options.schedule = N_COMMAND_ONCE;
    options.timeout = timeout;
    return options;
}

// What is left of a run whose shell printed its pid first: nothing, not even a zombie of ours.
// The members of its group were sent SIGKILL; the kernel takes a moment to end them.
void ExpectNothingLeftOf(pid_t shell, const char* what)
{
    EXPECT_EQ(StateOf(shell), 0) << what << ": the shell " << shell << " is reaped";
    EXPECT_TRUE(WaitUntil([&] { return MembersOfGroup(shell).empty(); }))
        << what << ": its group still has " << ::testing::PrintToString(MembersOfGroup(shell));
    for (pid_t child : ChildrenOf(getpid()))
        EXPECT_NE(StateOf(child), 'Z') << what << ": a zombie child " << child;
}

TEST(CommandRunner, ARunPostsItsLinesAndItsStatusOnce)
{
    Inbox inbox;
    NCommandRunner runner(inbox.Messenger(), NMessage(output));
    ASSERT_EQ(
        runner.Start("printf 'first\\nsecond\\n\\nlast without newline'; exit 3", Once()), N_OK);
    std::optional<NMessage> end = FirstEnd(inbox);
    ASSERT_TRUE(end) << "the run never ended";
    EXPECT_EQ(end->what, output);
    EXPECT_EQ(LinesOf(*end),
        (std::vector<std::string> { "first", "second", "", "last without newline" }));
    EXPECT_EQ(Int(*end, "status"), 3);
    EXPECT_EQ(Int(*end, "run"), 1);
    EXPECT_FALSE(Bool(*end, "timed_out"));
    EXPECT_FALSE(Bool(*end, "truncated"));
    EXPECT_EQ(inbox.Messages().size(), 1u) << "once is one message";
    EXPECT_EQ(runner.Start("true", Once()), N_NOT_ALLOWED) << "a runner starts once";
}

TEST(CommandRunner, RefusesWhatCannotBeRun)
{
    Inbox inbox;
    struct Case {
        const char* name;
        const char* command;
        command_options options;
    };
    command_options fast;
    fast.schedule = N_COMMAND_EVERY;
    fast.interval = N_COMMAND_MIN_INTERVAL - 1;
    command_options negative = Once(-1);
    command_options no_lines = Once();
    no_lines.max_lines = 0;
    command_options no_bytes = Once();
    no_bytes.max_run_bytes = 0;
    const Case cases[] = {
        { "no command", nullptr, Once() },
        { "an empty command", "", Once() },
        { "an interval under the least", "true", fast },
        { "a negative timeout", "true", negative },
        { "no lines", "true", no_lines },
        { "no bytes", "true", no_bytes },
    };
    for (const Case& c : cases) {
        NCommandRunner runner(inbox.Messenger(), NMessage(output));
        EXPECT_EQ(runner.Start(c.command, c.options), N_BAD_VALUE) << c.name;
        EXPECT_EQ(runner.RunNow(), N_NO_INIT) << c.name;
    }
    NCommandRunner runner(inbox.Messenger(), NMessage(output));
    EXPECT_EQ(runner.Launch(""), N_BAD_VALUE);
    EXPECT_EQ(runner.CountRuns(), 0);
}

// The child holds nothing of this process: no descriptor past 2 (this one is not even
// close-on-exec), no blocked or ignored signal, and a process group of its own.
TEST(CommandRunner, TheChildGetsItsOwnGroupDefaultSignalsAndNoDescriptorOfOurs)
{
    int leaked = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous { };
    sigaction(SIGUSR1, &ignore, &previous);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    Inbox inbox;
    NCommandRunner runner(inbox.Messenger(), NMessage(output));
    command_options options = Once();
    options.environment = { { "LINTRA_TEST", "set by the runner" }, { "HOME", "/nowhere" } };
    // NOTE: the shell reads its own masks with builtins before it runs anything: dash blocks
    // every signal while it forks and waits, so a command that reads them then sees that.
    ASSERT_EQ(runner.Start("while read -r key value; do case $key in SigBlk:) blocked=$value;; "
                           "SigIgn:) ignored=$value;; esac; done < /proc/$$/status; "
                           "echo $$; cut -d' ' -f5 /proc/$$/stat; "
                           "printf 'SigBlk:\\t%s\\nSigIgn:\\t%s\\n' \"$blocked\" \"$ignored\"; "
                           "ls /proc/$$/fd; echo \"$LINTRA_TEST\"; echo \"$HOME\"; cat",
                  options),
        N_OK);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
    std::optional<NMessage> end = FirstEnd(inbox);
    close(leaked);
    ASSERT_TRUE(end);
    std::vector<std::string> lines = LinesOf(*end);
    ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], lines[0]) << "the shell leads a process group of its own";
    EXPECT_NE(lines[0], std::to_string(getpgrp()));
    EXPECT_EQ(lines[2], "SigBlk:\t0000000000000000") << "nothing blocked";
    // NOTE: glibc's posix_spawn leaves its own two signals, 32 and 33, ignored in the child,
    // where no program can use them; every signal a program can have is at its default.
    unsigned long long ignored = std::stoull(lines[3].substr(lines[3].find('\t') + 1), nullptr, 16);
    EXPECT_EQ(ignored & ~((1ull << 31) | (1ull << 32)), 0u) << lines[3] << ": nothing ignored";
    EXPECT_EQ(lines[4], "0");
    EXPECT_EQ(lines[5], "1");
    EXPECT_EQ(lines[6], "2") << "descriptors 0, 1 and 2 and no more";
    EXPECT_EQ(lines[7], "set by the runner");
    EXPECT_EQ(lines[8], "/nowhere") << "the runner's variables go on top";
    EXPECT_EQ(Int(*end, "status"), 0) << "cat read /dev/null and ended";
}

struct HungCase {
    const char* name;
    const char* command;
    bool timed_out;
    int32 status;
};

// A command that never ends is stopped at its timeout, with everything it started; one that
// ignores SIGTERM gets SIGKILL a second later; a helper left behind by a run that ended goes
// with the run.
TEST(CommandRunner, NothingOfARunOutlivesItsTimeoutOrItsEnd)
{
    const HungCase cases[] = {
        { "a shell waiting for sleep", "echo $$; sleep 60 & sleep 60", true, 128 + SIGTERM },
        { "one that ignores SIGTERM", "trap '' TERM; echo $$; sleep 60 & sleep 60", true,
            128 + SIGKILL },
        { "a helper left behind", "echo $$; sleep 60 > /dev/null &", false, 0 },
    };
    for (const HungCase& c : cases) {
        Inbox inbox;
        NCommandRunner runner(inbox.Messenger(), NMessage(output));
        Clock::time_point started = Clock::now();
        ASSERT_EQ(runner.Start(c.command, Once(300000)), N_OK) << c.name;
        std::optional<NMessage> end = FirstEnd(inbox);
        ASSERT_TRUE(end) << c.name << ": never ended";
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5))
            << c.name << ": the timeout and the grace, not the sleep";
        EXPECT_EQ(Bool(*end, "timed_out"), c.timed_out) << c.name;
        EXPECT_EQ(Int(*end, "status"), c.status) << c.name;
        std::vector<std::string> lines = LinesOf(*end);
        ASSERT_EQ(lines.size(), 1u) << c.name << ": what it printed before is kept";
        ExpectNothingLeftOf(pid_t(std::stoi(lines[0])), c.name);
    }
}

// The view goes while its command hangs: the runner's destructor kills and reaps at once.
TEST(CommandRunner, GoingAwayKillsAndReapsWhatRuns)
{
    Inbox inbox;
    auto runner = std::make_unique<NCommandRunner>(inbox.Messenger(), NMessage(output));
    command_options options;
    options.schedule = N_COMMAND_CONTINUOUS;
    options.timeout = 0;
    ASSERT_EQ(runner->Start("trap '' TERM; echo $$; sleep 60 & sleep 60", options), N_OK);
    ASSERT_TRUE(inbox.WaitFor([](const auto& messages) { return !messages.empty(); }))
        << "the continuous command's first line never came";
    pid_t shell = pid_t(std::stoi(LinesOf(inbox.Messages()[0]).at(0)));
    // A launched one too, that never ends either.
    ASSERT_EQ(runner->Launch("trap '' TERM; sleep 60"), N_OK);
    ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(getpid()).size() >= 2; }))
        << "the launched command never started";
    std::vector<pid_t> children = ChildrenOf(getpid());

    Clock::time_point going = Clock::now();
    runner.reset();
    EXPECT_LT(Clock::now() - going, std::chrono::seconds(2))
        << "the destructor did not wait for the commands' grace";
    ExpectNothingLeftOf(shell, "the continuous command");
    for (pid_t child : children)
        ExpectNothingLeftOf(child, "a child of the runner");
    EXPECT_EQ(ChildrenOf(getpid()), std::vector<pid_t>()) << "no child of ours is left";
}

TEST(CommandRunner, AFloodIsCutAndTheRunStopped)
{
    struct Case {
        const char* name;
        const char* command;
        size_t lines;
        size_t longest;
    } cases[] = {
        { "endless short lines", "yes", 64, 1 },
        { "one endless line", "tr '\\0' x < /dev/zero", 0, 1024 },
    };
    for (const Case& c : cases) {
        Inbox inbox;
        NCommandRunner runner(inbox.Messenger(), NMessage(output));
        ASSERT_EQ(runner.Start(c.command, Once(30000000)), N_OK) << c.name;
        std::optional<NMessage> end = FirstEnd(inbox);
        ASSERT_TRUE(end) << c.name << ": the flood was never stopped";
        EXPECT_TRUE(Bool(*end, "truncated")) << c.name;
        EXPECT_FALSE(Bool(*end, "timed_out")) << c.name << ": stopped by its size, not its time";
        std::vector<std::string> lines = LinesOf(*end);
        if (c.lines) {
            EXPECT_EQ(lines.size(), c.lines) << c.name << ": max_lines";
        }
        size_t longest = 0;
        for (const std::string& line : lines)
            longest = std::max(longest, line.size());
        EXPECT_LE(longest, c.longest) << c.name << ": max_line_bytes";
        EXPECT_EQ(ChildrenOf(getpid()), std::vector<pid_t>()) << c.name;
    }
}

// A continuous command's lines reach the view at most about 20 a second, the newest one
// replacing a line that waits, so the last line shown is the last printed; a flood is stopped.
TEST(CommandRunner, AContinuousCommandPostsTheNewestLineAtAMeasuredPace)
{
    Inbox inbox;
    NCommandRunner runner(inbox.Messenger(), NMessage(output));
    command_options options;
    options.schedule = N_COMMAND_CONTINUOUS;
    options.timeout = 0;
    Clock::time_point started = Clock::now();
    ASSERT_EQ(runner.Start("i=0; while [ $i -lt 300 ]; do echo $i; i=$((i+1)); "
                           "[ $((i % 10)) = 0 ] && sleep 0.02; done",
                  options),
        N_OK);
    std::optional<NMessage> end = FirstEnd(inbox);
    ASSERT_TRUE(end) << "the command never ended";
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_FALSE(Bool(*end, "truncated"));
    std::vector<NMessage> messages = inbox.Messages();
    ASSERT_GE(messages.size(), 2u);
    size_t lines = messages.size() - 1;
    EXPECT_LE(double(lines), seconds * 20 + 2) << lines << " lines posted in " << seconds << " s";
    EXPECT_EQ(LinesOf(messages[messages.size() - 2]), std::vector<std::string> { "299" })
        << "the last line printed is the last posted";
    EXPECT_TRUE(LinesOf(*end).empty()) << "the end of a continuous run carries no line";

    Inbox flooded;
    NCommandRunner flood(flooded.Messenger(), NMessage(output));
    ASSERT_EQ(flood.Start("yes", options), N_OK);
    std::optional<NMessage> stopped = FirstEnd(flooded);
    ASSERT_TRUE(stopped) << "the flood was never stopped";
    EXPECT_TRUE(Bool(*stopped, "truncated"));
}

TEST(CommandRunner, WhatIsNoTextBecomesReplacementCharacters)
{
    Inbox inbox;
    NCommandRunner runner(inbox.Messenger(), NMessage(output));
    ASSERT_EQ(runner.Start("printf 'a\\377b\\000c\\n\\342\\202\\254 \\355\\240\\200 "
                           "\\300\\257\\nwindows\\r\\n\\360\\237\\230'",
                  Once()),
        N_OK);
    std::optional<NMessage> end = FirstEnd(inbox);
    ASSERT_TRUE(end);
    EXPECT_EQ(LinesOf(*end),
        (std::vector<std::string> { "a\uFFFDb\uFFFDc", "\u20AC \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD",
            "windows", "\uFFFD\uFFFD\uFFFD" }))
        << "a valid euro sign; a surrogate, an overlong '/', a cut emoji, NULs and stray bytes "
           "replaced byte by byte; a CR before the LF dropped";
}

// A command that ends at once is never started again sooner than its interval, in either
// schedule; a continuous one that keeps ending waits longer each time.
TEST(CommandRunner, ACommandThatEndsAtOnceNeverSpawnsFasterThanItsInterval)
{
    struct Case {
        const char* name;
        command_schedule schedule;
        double least_seconds; // from the start to the end of the fourth run
    } cases[] = {
        { "every 200 ms", N_COMMAND_EVERY, 0.6 },
        { "continuous, 200 ms, doubling", N_COMMAND_CONTINUOUS, 0.2 + 0.4 + 0.8 },
    };
    for (const Case& c : cases) {
        Inbox inbox;
        NCommandRunner runner(inbox.Messenger(), NMessage(output));
        command_options options;
        options.schedule = c.schedule;
        options.interval = 200000;
        Clock::time_point started = Clock::now();
        ASSERT_EQ(runner.Start("true", options), N_OK) << c.name;
        ASSERT_TRUE(inbox.WaitFor([](const auto& messages) { return CountEnds(messages) >= 4; }))
            << c.name << ": four runs never ended";
        double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_GE(seconds, c.least_seconds) << c.name;
        EXPECT_LE(runner.CountRuns(), 5) << c.name << ": no run was started twice at once";
    }
}

// A click's command is launched with its variables; with refresh, the runner's own command
// runs again once it has ended; and no more than N_COMMAND_MAX_LAUNCHED wait at once.
TEST(CommandRunner, LaunchedCommandsRunWithTheirVariablesAndRefreshAfter)
{
    TempFolder folder;
    std::string clicked = (folder.Path() / "clicked").string();
    Inbox inbox;
    NCommandRunner runner(inbox.Messenger(), NMessage(output));
    ASSERT_EQ(
        runner.Start(("cat '" + clicked + "' 2>/dev/null || echo none").c_str(), Once()), N_OK);
    ASSERT_TRUE(FirstEnd(inbox));
    EXPECT_EQ(LinesOf(*FirstEnd(inbox)), std::vector<std::string> { "none" });

    ASSERT_EQ(runner.Launch(("echo \"$BUTTON at $X\" > '" + clicked + "'").c_str(),
                  { { "BUTTON", "1" }, { "X", "5" } }, true),
        N_OK);
    ASSERT_TRUE(inbox.WaitFor([](const auto& messages) { return CountEnds(messages) >= 2; }))
        << "no run followed the launched command";
    EXPECT_EQ(LinesOf(inbox.Messages()[1]), std::vector<std::string> { "1 at 5" })
        << "the run came after the launched command had ended";

    for (int32 i = 0; i < N_COMMAND_MAX_LAUNCHED; i++)
        EXPECT_EQ(runner.Launch("sleep 60"), N_OK) << i;
    EXPECT_EQ(runner.Launch("sleep 60"), N_WOULD_BLOCK) << "one too many";
}

TEST(CommandRunner, NothingRunsOnceTheTargetHasGone)
{
    auto inbox = std::make_unique<Inbox>();
    NCommandRunner runner(inbox->Messenger(), NMessage(output));
    command_options options;
    options.schedule = N_COMMAND_EVERY;
    options.interval = N_COMMAND_MIN_INTERVAL;
    ASSERT_EQ(runner.Start("true", options), N_OK);
    ASSERT_TRUE(inbox->WaitFor([](const auto& messages) { return !messages.empty(); }));
    inbox.reset();
    int32 at_reset = runner.CountRuns();
    // The run in progress, if any, finds the target gone when it posts; no run comes after
    // it. Five intervals would have brought five.
    Inbox clock;
    EXPECT_FALSE(clock.WaitFor([&](const auto&) { return runner.CountRuns() > at_reset + 1; },
        int(5 * N_COMMAND_MIN_INTERVAL / 1000)))
        << "runs went on for a target that has gone";
}

} // namespace
