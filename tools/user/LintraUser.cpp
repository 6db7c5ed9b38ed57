// lintra-user: a bar of one's own, without root.
//
// The bar finds its modules in the folder "modules" beside its executable, links followed, and
// reads nothing else. So a person's own bar is a copy of the installed program in a folder of
// their own, $XDG_DATA_HOME/lintra (~/.local/share/lintra), beside a "modules" folder of their
// own that starts with links to the installed stock modules:
//
//     ~/.local/share/lintra/lintra                 a copy of <prefix>/lib/lintra/lintra
//     ~/.local/share/lintra/lib/libnelk.so.N       a link to the installed kit
//     ~/.local/share/lintra/modules/10-cpu.so      a link to <prefix>/lib/lintra/modules/10-cpu.so
//     ~/.local/share/lintra/seeded                 the stock modules linked in so far
//     ~/.config/autostart/lintra.desktop           runs lintra-user with the session
//
// The copy must be a real file, not a link: a link would lead the bar back to the installed
// modules folder. It finds the kit as the installed program does, through its RUNPATH: the
// installed program's own entry ($ORIGIN/<the way to the library folder>) names nothing from
// the copy's folder, so the program carries a second entry, $ORIGIN/lib, and the user's folder
// has a "lib" holding a link to the installed libnelk.so. The kit finds its own objects (the
// text engine, the Wayland display) beside the real libnelk.so, links followed, so that one
// link is all the copy needs. Every start refreshes the copy when the installed program
// differs (an upgrade), by a temporary file renamed over it: the copy is never half-written,
// and a bar still running from the old copy keeps its file.
#include <nelk/app.h>
#include <nelk/version.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const signature = "application/x-vnd.Nelk-Lintra";
const char* const entry_marker = "X-Lintra-User=true";
constexpr int wait_ms = 10000;

// A failure that ends the program with one line on stderr and status 1.
struct Failure {
    std::string text;
};

void Say(const std::string& text)
{
    std::string line = "lintra-user: " + text + "\n";
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

// The places this program works with: the installed bar's, found from this program's own
// file, and the user's.
struct Places {
    fs::path installed_program;
    fs::path installed_modules;
    fs::path installed_kit; // libnelk.so.N
    fs::path self;
    fs::path home; // the user's bar's folder
    fs::path autostart_entry;

    fs::path Program() const { return home / "lintra"; }
    fs::path Modules() const { return home / "modules"; }
    fs::path KitFolder() const { return home / "lib"; }
    fs::path Seeded() const { return home / "seeded"; }
};

// An XDG base folder: the variable when it holds an absolute path, else HOME and fallback.
fs::path BaseFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        throw Failure { std::string("HOME is not set to a folder, and ") + variable
            + " is not set: there is nowhere to keep your bar" };
    return fs::path(home) / fallback;
}

Places FindPlaces()
{
    Places places;
    std::error_code error;
    places.self = fs::canonical("/proc/self/exe", error);
    if (error)
        throw Failure { "cannot tell where this program is: " + error.message() };
    fs::path bin = places.self.parent_path();
    places.installed_program = fs::weakly_canonical(bin / LINTRA_USER_TO_PROGRAM, error);
    places.installed_modules = places.installed_program.parent_path() / "modules";
    places.installed_kit = fs::weakly_canonical(bin / LINTRA_USER_TO_LIBDIR, error)
        / ("libnelk.so." + std::to_string(N_ABI_VERSION));
    if (!fs::is_regular_file(places.installed_program, error))
        throw Failure { "the installed bar is not where it should be, "
            + places.installed_program.string() };
    places.home = BaseFolder("XDG_DATA_HOME", ".local/share") / "lintra";
    places.autostart_entry = BaseFolder("XDG_CONFIG_HOME", ".config") / "autostart/lintra.desktop";
    return places;
}

std::string Contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// ".name" and the suffix: a temporary file's name beside the file it stands for.
std::string HiddenName(const fs::path& path, const char* suffix)
{
    std::string name(1, '.');
    name.append(path.filename().string());
    name.append(suffix);
    return name;
}

// Writes the file through a temporary one beside it, renamed over it at the end, so that it is
// whole or not there at all.
void WriteAtomically(const fs::path& path, const std::string& contents, mode_t mode)
{
    std::string pattern = (path.parent_path() / HiddenName(path, ".XXXXXX")).string();
    int file = mkstemp(pattern.data());
    if (file < 0)
        throw Failure { "cannot write " + path.string() + ": " + std::strerror(errno) };
    bool written = true;
    for (size_t done = 0; written && done < contents.size();) {
        ssize_t count = write(file, contents.data() + done, contents.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += written ? size_t(count) : 0;
    }
    int error = errno;
    written = written && fchmod(file, mode) == 0 && fsync(file) == 0;
    error = written ? 0 : (errno ? errno : error);
    close(file);
    if (!written || rename(pattern.c_str(), path.c_str()) != 0) {
        error = error ? error : errno;
        unlink(pattern.c_str());
        throw Failure { "cannot write " + path.string() + ": " + std::strerror(error) };
    }
}

// A link made (or replaced) at once: a temporary link renamed over the name.
void LinkAtomically(const fs::path& link, const fs::path& target)
{
    std::error_code error;
    if (fs::is_symlink(link, error) && fs::read_symlink(link, error) == target)
        return;
    fs::path temporary = link.parent_path() / HiddenName(link, ".new");
    fs::remove(temporary, error);
    fs::create_symlink(target, temporary, error);
    if (!error)
        fs::rename(temporary, link, error);
    if (error) {
        fs::remove(temporary);
        throw Failure { "cannot link " + link.string() + ": " + error.message() };
    }
}

void MakeFolder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder))
        throw Failure { "cannot make your bar's folder " + folder.string() + ": "
            + (error ? error.message() : std::string("something else is there")) };
}

std::vector<std::string> ReadLines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The stock modules, by name, in the installed folder's order.
std::vector<std::string> StockModules(const Places& places)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(places.installed_modules, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The copy of the program, made again when the installed one differs from it.
bool RefreshProgram(const Places& places)
{
    std::string installed = Contents(places.installed_program);
    if (installed.empty())
        throw Failure { "cannot read the installed bar, " + places.installed_program.string() };
    std::error_code error;
    if (!fs::is_symlink(places.Program(), error)
        && fs::file_size(places.Program(), error) == installed.size() && !error
        && Contents(places.Program()) == installed)
        return false;
    WriteAtomically(places.Program(), installed, 0755);
    return true;
}

// Links in every stock module that was never linked in before: all of them the first time, a
// new one after an upgrade. A stock module the person removed stays removed.
void SeedModules(const Places& places)
{
    MakeFolder(places.Modules());
    std::vector<std::string> seeded = ReadLines(places.Seeded());
    std::set<std::string> known(seeded.begin(), seeded.end());
    bool changed = false;
    for (const std::string& name : StockModules(places)) {
        if (known.count(name))
            continue;
        fs::path link = places.Modules() / name;
        std::error_code error;
        if (!fs::exists(fs::symlink_status(link, error)))
            LinkAtomically(link, places.installed_modules / name);
        seeded.push_back(name);
        changed = true;
    }
    if (changed || !fs::exists(places.Seeded())) {
        std::string text;
        for (const std::string& name : seeded)
            text += name + "\n";
        WriteAtomically(places.Seeded(), text, 0644);
    }
}

// A word of a desktop entry's Exec line: quoted where it holds what the entry's rules reserve.
std::string ExecWord(const std::string& word)
{
    bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._+-,:@=", c);
    });
    std::string quoted;
    if (plain) {
        quoted = word;
    } else {
        quoted = "\"";
        for (char c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    // The value's own escapes: a backslash is written twice, and a percent sign too.
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

bool IsOurEntry(const fs::path& entry)
{
    std::ifstream file(entry);
    for (std::string line; std::getline(file, line);)
        if (line == entry_marker)
            return true;
    return false;
}

void WriteAutostartEntry(const Places& places)
{
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Lintra\n"
                        "Comment=Your own Lintra bar, started with the session\n"
                        "Exec="
        + ExecWord(places.self.string())
        + "\n"
          "Terminal=false\n"
          "NoDisplay=true\n"
        + entry_marker + "\n";
    std::error_code error;
    bool existed = fs::exists(places.autostart_entry, error);
    if (existed && Contents(places.autostart_entry) == entry)
        return;
    bool foreign = existed && !IsOurEntry(places.autostart_entry);
    fs::create_directories(places.autostart_entry.parent_path(), error);
    if (error)
        throw Failure { "cannot make " + places.autostart_entry.parent_path().string() + ": "
            + error.message() };
    WriteAtomically(places.autostart_entry, entry, 0644);
    if (foreign)
        Say("replaced " + places.autostart_entry.string()
            + ", which started the installed bar: the session starts your own bar now");
}

// Makes or refreshes the user's bar; true when the program was copied anew.
bool SetUp(const Places& places)
{
    MakeFolder(places.home);
    bool refreshed = RefreshProgram(places);
    MakeFolder(places.KitFolder());
    LinkAtomically(places.KitFolder() / places.installed_kit.filename(), places.installed_kit);
    SeedModules(places);
    WriteAutostartEntry(places);
    return refreshed;
}

// The process that runs the bar on this display; 0 when none does.
int64 RunningBar()
{
    int64 pid = 0;
    status_t status = get_running_instance(signature, &pid);
    if (status != N_OK)
        throw Failure { "there is no display to find the bar on" };
    return pid;
}

int OpenPidfd(int64 pid)
{
    return int(syscall(SYS_pidfd_open, pid_t(pid), 0));
}

std::string ExeOf(int64 pid)
{
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : exe.string();
}

uid_t OwnerOf(int64 pid)
{
    struct stat info;
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return uid_t(-1);
    return info.st_uid;
}

// Whether the process is one of this user's bars: the installed program or the user's own
// copy (also when that copy was renamed over since it started, "(deleted)").
bool IsUsersBar(int64 pid, const Places& places, bool own_only)
{
    if (pid <= 0 || OwnerOf(pid) != getuid())
        return false;
    std::string exe = ExeOf(pid);
    std::string own = places.Program().string();
    if (exe == own || exe == own + " (deleted)")
        return true;
    return !own_only && exe == places.installed_program.string();
}

// Ends the bar that runs on this display, once it is proved to be this user's: the process is
// pinned by a pidfd before it is looked at, and the signal goes through that pidfd, so it can
// only reach the process that was looked at. True when a bar was ended (or none ran).
bool QuitBar(const Places& places, bool own_only, bool* was_running)
{
    *was_running = false;
    int64 pid = RunningBar();
    if (pid == 0)
        return true;
    if (pid < 0)
        throw Failure { "the bar on this display runs on another machine: it cannot be ended "
                        "from here" };
    int pidfd = OpenPidfd(pid);
    if (pidfd < 0)
        return true; // it ended meanwhile
    if (!IsUsersBar(pid, places, own_only)) {
        close(pidfd);
        if (own_only)
            return false;
        throw Failure { "the bar on this display (process " + std::to_string(pid)
            + ") is not yours, or not Lintra: it is left alone" };
    }
    *was_running = true;
    if (syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) != 0 && errno != ESRCH) {
        int error = errno;
        close(pidfd);
        throw Failure { "cannot end the bar (process " + std::to_string(pid)
            + "): " + std::strerror(error) };
    }
    pollfd ended = { pidfd, POLLIN, 0 };
    int ready = poll(&ended, 1, wait_ms);
    close(pidfd);
    if (ready <= 0)
        throw Failure { "the bar (process " + std::to_string(pid) + ") did not end within "
            + std::to_string(wait_ms / 1000) + " seconds" };
    return true;
}

// The bar as a program of its own: the process becomes it.
[[noreturn]] void RunBar(const Places& places)
{
    std::string program = places.Program().string();
    char* arguments[] = { const_cast<char*>("lintra"), nullptr };
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), arguments);
    throw Failure { "cannot start " + program + ": " + std::strerror(errno) };
}

// Starts the bar apart from this process (a session of its own, no terminal input) and waits
// until it holds the display.
void StartBarApart(const Places& places)
{
    pid_t child = fork();
    if (child < 0)
        throw Failure { std::string("cannot start the bar: ") + std::strerror(errno) };
    if (child == 0) {
        setsid();
        // Nothing of the caller's is held: no terminal input, and no pipe a script reads to its
        // end. A terminal keeps the bar's diagnostics.
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            for (int output : { STDOUT_FILENO, STDERR_FILENO })
                if (!isatty(output))
                    dup2(null, output);
        }
        try {
            RunBar(places);
        } catch (const Failure& failure) {
            Say(failure.text);
        }
        _exit(127);
    }
    for (int waited = 0; waited < wait_ms; waited += 20) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            throw Failure { "the bar ended at once"
                + std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0
                        ? " (another bar may hold this display)"
                        : "") };
        if (RunningBar() == child)
            return;
        poll(nullptr, 0, 20);
    }
    throw Failure { "the bar did not come up within " + std::to_string(wait_ms / 1000)
        + " seconds" };
}

void Remove(const Places& places, bool everything)
{
    // The user's own bar goes too, when it runs on this display; without a display there is
    // none to ask, and nothing is said of it.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) {
        bool was_running = false;
        try {
            QuitBar(places, true, &was_running);
        } catch (const Failure&) {
            // A bar that is not this user's own: nothing of it to end.
        }
    }
    std::error_code error;
    if (fs::exists(places.autostart_entry, error) && IsOurEntry(places.autostart_entry))
        fs::remove(places.autostart_entry, error);
    if (!fs::is_directory(fs::symlink_status(places.home, error)))
        return;
    if (everything) {
        fs::remove_all(places.home, error);
        if (error)
            throw Failure { "cannot remove " + places.home.string() + ": " + error.message() };
        return;
    }
    fs::remove(places.Program(), error);
    fs::remove_all(places.KitFolder(), error);
    fs::remove(places.Seeded(), error);
    // The links to the stock modules under their own names go; whatever the person put there
    // stays, a stock module linked in under a name of their own among it.
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(places.Modules(), error)) {
        std::error_code ignored;
        fs::path target = entry.is_symlink(ignored) ? fs::read_symlink(entry.path(), ignored) : "";
        if (target == places.installed_modules / entry.path().filename())
            fs::remove(entry.path(), ignored);
        else
            kept.push_back(entry.path().filename().string());
    }
    fs::remove(places.Modules(), error); // only when empty
    fs::remove(places.home, error);
    if (!kept.empty())
        Say("kept " + std::to_string(kept.size()) + " module and settings file"
            + (kept.size() == 1 ? "" : "s") + " of your own in " + places.Modules().string()
            + " (--remove --all removes them too)");
}

const char* const usage = "usage: lintra-user [--restart | --quit | --remove [--all]]\n";

} // namespace

int main(int argc, char** argv)
{
    // The kit holds these blocked for its own programs; this one, and the bar it becomes,
    // answer them as any program does.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset(&signals, signal);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);

    std::vector<std::string> options(argv + 1, argv + argc);
    auto has = [&](const char* option) {
        return std::find(options.begin(), options.end(), option) != options.end();
    };
    for (const std::string& option : options) {
        if (option == "--help" || option == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (option != "--restart" && option != "--quit" && option != "--remove"
            && option != "--all") {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    bool remove = has("--remove");
    if ((has("--all") && !remove) || int(has("--restart")) + int(has("--quit")) + int(remove) > 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        Places places = FindPlaces();
        if (remove) {
            Remove(places, has("--all"));
            return 0;
        }
        if (has("--quit")) {
            bool was_running = false;
            QuitBar(places, false, &was_running);
            if (!was_running)
                Say("no bar runs on this display");
            return 0;
        }
        SetUp(places);
        if (has("--restart")) {
            bool was_running = false;
            QuitBar(places, false, &was_running);
            // The display lets the ended bar's claim go a moment after its process has gone.
            for (int waited = 0; was_running && RunningBar() != 0 && waited < wait_ms; waited += 20)
                poll(nullptr, 0, 20);
            StartBarApart(places);
            return 0;
        }
        RunBar(places);
    } catch (const Failure& failure) {
        Say(failure.text);
        return 1;
    } catch (const std::exception& exception) {
        Say(exception.what());
        return 1;
    }
}
