/*
 * Catches this process's standard error in a memory file and reads the state of other processes
 * from /proc, for tests that check both. A capture swaps descriptor 2 when it is made and puts it
 * back when it is destroyed, so captures must end in the reverse of the order they began. The
 * process queries share one scan of the numbered folders in /proc; each result is a snapshot that
 * may be out of date at once, which is why tests poll it through a bounded wait.
 */
#include "tests/user/UserTesting.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace user_testing {

StderrCapture::StderrCapture()
{
    // Text still buffered from before belongs to the real stderr, so it is flushed before the
    // switch.
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    file = memfd_create("stderr", MFD_CLOEXEC);
    // The copy at descriptor 2 does not inherit close-on-exec, so child programs started meanwhile
    // write into the file too.
    if (saved < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0)
        ADD_FAILURE() << "standard error could not be caught";
}

StderrCapture::~StderrCapture()
{
    // Flushed while descriptor 2 is still the memory file, or caught text would spill onto the
    // real stderr.
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (file >= 0)
        close(file);
}

std::string StderrCapture::Text() const
{
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // pread leaves the file offset alone. Descriptor 2 shares that offset, so a plain read
        // from the start would move the place where the next error is written.
        ssize_t got = pread(file, buffer, sizeof buffer, offset);
        if (got <= 0)
            return text;
        text.append(buffer, size_t(got));
        offset += got;
    }
}

std::vector<std::string> StderrCapture::Lines() const
{
    std::vector<std::string> lines;
    std::istringstream text(Text());
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

namespace {

// The fields of /proc/<pid>/stat after the command's closing parenthesis: state is [0],
// the parent [1], the process group [2].
std::vector<std::string> StatFields(pid_t pid)
{
    std::string text = process_testing::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    // The command may itself hold blanks and parentheses, as in "12 (a) b) S 1 12", so only the
    // last ')' ends it.
    size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

template <typename Wanted> std::vector<pid_t> ProcessesWhere(Wanted wanted)
{
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = pid_t(std::atoi(name.c_str()));
        std::vector<std::string> fields = StatFields(pid);
        // The size check lets the conditions index fields [0] to [2] freely.
        if (fields.size() > 2 && wanted(fields))
            found.push_back(pid);
    }
    return found;
}

} // namespace

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the clock, so it is tried once even with a bound of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        poll(nullptr, 0, 1);
    }
    return true;
}

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    // Zombies count here, so a child that ended but was not reaped is still found.
    return ProcessesWhere([&](const std::vector<std::string>& fields) {
        return std::atoi(fields[1].c_str()) == parent;
    });
}

std::vector<pid_t> MembersOfGroup(pid_t group)
{
    return ProcessesWhere([&](const std::vector<std::string>& fields) {
        return std::atoi(fields[2].c_str()) == group && fields[0] != "Z";
    });
}

char StateOf(pid_t pid)
{
    std::vector<std::string> fields = StatFields(pid);
    return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

std::vector<int> DescriptorsOf(pid_t pid)
{
    std::vector<int> descriptors;
    std::error_code ignored;
    for (const auto& entry :
        fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        descriptors.push_back(std::atoi(entry.path().filename().c_str()));
    // Directory order is unspecified; sorting makes two lists comparable.
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

} // namespace user_testing
