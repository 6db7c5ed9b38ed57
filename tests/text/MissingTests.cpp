// Text where its parts are missing: a program whose text engine is not beside the kit, or is
// broken, or which finds no fonts, measures 0, draws nothing and carries on. Each case runs
// the probe in a child process, since the engine is loaded once per process.
#include "tests/storage/TempFolder.h"

#include <gtest/gtest.h>

#include <nelk/status.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct ProbeRun {
    int exit_status = -1; // 128 + n for signal n; -1 when it had to be killed
    std::string output;
};

// Runs the probe with these variables added to the environment, for at most 30 seconds.
ProbeRun RunProbe(const std::map<std::string, std::string>& variables)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; entry++) {
        std::string line(*entry);
        if (!variables.count(line.substr(0, line.find('='))))
            environment.push_back(line);
    }
    for (auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& line : environment)
        envp.push_back(line.data());
    envp.push_back(nullptr);

    ProbeRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char probe[] = TEXT_PROBE;
    char* argv[] = { probe, nullptr };
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, probe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return run;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd = { fds[0], POLLIN, 0 };
        if (left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0)
            break;
        char buffer[256];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        run.output.append(buffer, size_t(got));
    }
    close(fds[0]);
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd exited = { pidfd, POLLIN, 0 };
    if (pidfd < 0 || poll(&exited, 1, 5000) <= 0)
        kill(pid, SIGKILL);
    if (pidfd >= 0)
        close(pidfd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.exit_status = 128 + WTERMSIG(status);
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
