// lintra-preview: one module, shown as the bar shows it, written to a PNG.
//
//     lintra-preview MODULE.so [-o FILE.png] [--size WxH] [--click X,Y]... [--wait MS]
//                    [--timeout MS]
//
// The module is hosted by the module test harness (the bar's own loader, frame and window) on
// the offscreen display, whose screen --size sets. The clicks come in the order given, at
// points in the module view's own coordinates, each once the bar has settled; then --wait
// lets that much real time pass, so that the module's timers fire; then the frame with the
// module in it is written to FILE.png, by default the module's name with .png in the working
// folder, or to standard output for "-". An author's tool, it says what it did on standard
// output and what went wrong on standard error: exit status 0 when the picture is written, 1
// when the module cannot be shown or the file written, when its hooks threw (the picture is
// written all the same), or when one of its hooks did not return within --timeout, 2 for a
// command line it does not understand.
//
// Every step is bounded by --timeout: a module that never returns from a hook holds the
// thread that called it for good, so a watchdog says which hook that is and ends the process
// with _exit, which waits for no thread.
#include <nelk/nelk.h>
#include <nelk/testing/module.h>
#include <nelk/testing/offscreen.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const usage
    = "usage: lintra-preview MODULE.so [-o FILE.png] [--size WxH] [--click X,Y]... [--wait MS]\n"
      "                      [--timeout MS]\n"
      "  -o FILE.png     where the picture goes (default: MODULE.png in the working folder;\n"
      "                  - for standard output)\n"
      "  --size WxH      the size of the screen the bar docks on (default: 1024x768)\n"
      "  --click X,Y     a click at X,Y in the module's own coordinates; may be repeated\n"
      "  --wait MS       real time to let the module's timers run before the picture\n"
      "  --timeout MS    how long a step may take before the module counts as hung\n"
      "                  (default: 5000)\n";

struct Options {
    std::string module;
    std::string output;
    int32 width = 0;
    int32 height = 0;
    std::vector<NPoint> clicks;
    int32 wait_ms = 0;
    int32 timeout_ms = 5000;
};

// Whole text as a number within [low, high].
bool ParseInt(const std::string& text, long low, long high, int32* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < low || number > high)
        return false;
    *value = int32(number);
    return true;
}

bool ParseFloat(const std::string& text, float* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    float number = std::strtof(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(number == number))
        return false;
    *value = number;
    return true;
}

bool ParsePair(const std::string& text, char separator, std::string* first, std::string* second)
{
    size_t at = text.find(separator);
    if (at == std::string::npos)
        return false;
    *first = text.substr(0, at);
    *second = text.substr(at + 1);
    return true;
}

// "FILE.so" gives "FILE.png", in the working folder.
std::string DefaultOutput(const std::string& module)
{
    std::string name = module.substr(module.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return (name.empty() ? std::string("module") : name) + ".png";
}

int Usage(const char* problem, const std::string& argument = "")
{
    std::fprintf(stderr, "lintra-preview: %s%s\n%s", problem, argument.c_str(), usage);
    return 2;
}

// Reads the command line into options; 0, or the exit status to end with.
int Parse(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        std::string value;
        bool has_value = false;
        // "--size=WxH" reads as "--size WxH".
        if (argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            value = argument.substr(argument.find('=') + 1);
            argument.erase(argument.find('='));
            has_value = true;
        }
        auto next = [&](std::string* into) {
            if (has_value) {
                *into = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            *into = argv[++i];
            return true;
        };
        if (argument == "-h" || argument == "--help") {
            std::fputs(usage, stdout);
            return -1;
        } else if (argument == "-o" || argument == "--output") {
            if (!next(&options->output) || options->output.empty())
                return Usage("-o wants a file name");
        } else if (argument == "--size") {
            std::string text, width, height;
            if (!next(&text) || !ParsePair(text, 'x', &width, &height)
                || !ParseInt(width, 1, 16384, &options->width)
                || !ParseInt(height, 1, 16384, &options->height))
                return Usage("--size wants WxH, each from 1 to 16384: ", text);
        } else if (argument == "--click") {
            std::string text, x, y;
            NPoint point;
            if (!next(&text) || !ParsePair(text, ',', &x, &y) || !ParseFloat(x, &point.x)
                || !ParseFloat(y, &point.y))
                return Usage("--click wants X,Y: ", text);
            options->clicks.push_back(point);
        } else if (argument == "--wait") {
            std::string text;
            if (!next(&text) || !ParseInt(text, 0, 3600000, &options->wait_ms))
                return Usage("--wait wants milliseconds, from 0 to 3600000: ", text);
        } else if (argument == "--timeout") {
            std::string text;
            if (!next(&text) || !ParseInt(text, 1, 3600000, &options->timeout_ms))
                return Usage("--timeout wants milliseconds, from 1 to 3600000: ", text);
        } else if (!argument.empty() && argument[0] == '-') {
            return Usage("unknown option ", argument);
        } else if (options->module.empty()) {
            options->module = argument;
        } else {
            return Usage("one module at a time; also given: ", argument);
        }
    }
    if (options->module.empty())
        return Usage("which module?");
    if (options->output.empty())
        options->output = DefaultOutput(options->module);
    return 0;
}

// Why a module could not be shown, in an author's words.
const char* Why(status_t status)
{
    switch (status) {
    case N_ENTRY_NOT_FOUND:
        return "not found";
    case N_IS_A_DIRECTORY:
        return "a folder, not an add-on";
    case N_NOT_AN_ADD_ON:
        return "not an add-on: no shared object for this machine";
    case N_NOT_ALLOWED:
        return "not readable";
    case N_ABI_MISMATCH:
        return "built for another version of the kit's ABI: build it again against this kit";
    case N_LOAD_FAILED:
        return "the dynamic loader refused it: a library or a symbol it needs is missing "
               "(NELK_DEBUG=1 names it)";
    case N_MISSING_SYMBOL:
        return "no create_module: it exports no function of that name with C linkage";
    case N_DECLINED:
        return "declined: create_module made no view, threw, or gave a view already in use "
               "(NELK_DEBUG=1 tells which)";
    case N_NOT_SUPPORTED:
        return "the offscreen display could not be had";
    default:
        return status_text(status);
    }
}

// Ends the process when a step outlasts its bound: a module's hook that never returns holds
// the thread that called it, and every later step (the close included) would wait for it.
// One line says which hook it was; _exit waits for no thread.
class Watchdog {
public:
    Watchdog(const nelk::testing::ModuleHarness& harness, std::string module, int32 timeout_ms)
        : harness(harness)
        , module(std::move(module))
        , timeout_ms(timeout_ms)
        , thread([this] { Watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A step begins that may take extra_ms more than the bound; step says what it is, for
    // the line said when no hook of the module is running at its end.
    void Begin(const char* step, int32 extra_ms = 0)
    {
        {
            std::lock_guard lock(mutex);
            current = step;
            deadline = std::chrono::steady_clock::now()
                + std::chrono::milliseconds(int64(timeout_ms) + extra_ms);
        }
        changed.notify_all();
    }
    void End()
    {
        {
            std::lock_guard lock(mutex);
            current = nullptr;
        }
        changed.notify_all();
    }

    // A step that ran out of time on its own: ends the process when a hook of the module is
    // still running, and returns otherwise.
    void HungIfInAHook()
    {
        if (harness.RunningHook())
            Hung(nullptr);
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (ended)
                return;
            if (!current) {
                changed.wait(lock);
                continue;
            }
            if (changed.wait_until(lock, deadline) == std::cv_status::timeout && current
                && std::chrono::steady_clock::now() >= deadline) {
                const char* step = current;
                lock.unlock();
                Hung(step);
            }
        }
    }

    [[noreturn]] void Hung(const char* step)
    {
        static std::mutex once;
        once.lock(); // held for good: the first to come says it and ends the process
        if (const char* hook = harness.RunningHook()) {
            std::fprintf(stderr,
                "lintra-preview: %s: %s never returned within %d ms (--timeout sets the "
                "bound)\n",
                module.c_str(), hook, int(timeout_ms));
        } else {
            std::fprintf(stderr, "lintra-preview: %s: %s within %d ms (--timeout sets the bound)\n",
                module.c_str(), step ? step : "the bar never settled", int(timeout_ms));
        }
        _exit(1);
    }

    const nelk::testing::ModuleHarness& harness;
    std::string module;
    int32 timeout_ms;
    std::mutex mutex;
    std::condition_variable changed;
    const char* current = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool ended = false;
    std::thread thread;
};

// Why a picture could not be written, from the errno that WritePNG leaves.
std::string WriteFailure(status_t status, int error, int32 timeout_ms)
{
    switch (status) {
    case N_TIMED_OUT:
        return "no program read it within " + std::to_string(timeout_ms) + " ms";
    case N_BAD_TYPE:
        return "a socket, which takes no file";
    case N_NOT_SUPPORTED:
        return "libpng16.so.16 cannot be loaded";
    case N_BAD_VALUE:
        return "there is no picture";
    default:
        break;
    }
    if (error == ENOENT)
        return "no such folder";
    const char* words = strerrordesc_np(error);
    std::string text = words ? words : status_text(status);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

// Whether path is where standard output goes, so that a sentence on it would spoil the picture.
bool IsStandardOutput(const std::string& path)
{
    struct stat output, written;
    return path == "-"
        || (fstat(STDOUT_FILENO, &output) == 0 && stat(path.c_str(), &written) == 0
            && output.st_dev == written.st_dev && output.st_ino == written.st_ino);
}

} // namespace

int main(int argc, char** argv)
{
    // The kit holds SIGINT, SIGTERM and SIGHUP for an application to read; this tool has none
    // and nothing to save, so they end it at once, also while a module's hook is stuck.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    Options options;
    if (int status = Parse(argc, argv, &options))
        return status < 0 ? 0 : status;
    const char* module = options.module.c_str();
    int32 timeout = options.timeout_ms;

    if (!nelk::testing::UseOffscreen()) {
        std::fprintf(stderr, "lintra-preview: the offscreen display could not be had\n");
        return 1;
    }
    if (options.width > 0)
        nelk::testing::SetScreenSize(options.width, options.height);

    nelk::testing::ModuleHarness harness;
    Watchdog watchdog(harness, options.module, timeout);
    // Once the window is shown, closing it waits for its thread: each way out goes through
    // the close, bounded as well.
    auto close = [&](int exit_status) {
        watchdog.Begin("the bar never closed");
        harness.Close();
        watchdog.End();
        return exit_status;
    };
    watchdog.Begin("the bar never settled after showing it");
    status_t status = harness.Load(module, timeout);
    watchdog.End();
    if (status == N_TIMED_OUT) {
        watchdog.HungIfInAHook();
        std::fprintf(stderr,
            "lintra-preview: %s: the bar never settled after showing it within %d ms\n", module,
            int(timeout));
        return close(1);
    }
    if (status != N_OK) {
        std::fprintf(stderr, "lintra-preview: %s: %s\n", module, Why(status));
        return 1;
    }
    for (NPoint click : options.clicks) {
        watchdog.Begin("the bar never settled after a click");
        status = harness.Click(click, timeout);
        watchdog.End();
        if (status == N_BAD_VALUE) {
            NRect bounds = harness.ViewBounds();
            std::fprintf(stderr,
                "lintra-preview: the click at %g,%g lies outside the module, which covers "
                "%g,%g to %g,%g\n",
                double(click.x), double(click.y), double(bounds.left), double(bounds.top),
                double(bounds.right), double(bounds.bottom));
            return close(2);
        }
        if (status != N_OK) {
            watchdog.HungIfInAHook();
            std::fprintf(stderr,
                "lintra-preview: %s: the bar never settled after the click at %g,%g within %d "
                "ms\n",
                module, double(click.x), double(click.y), int(timeout));
            return close(1);
        }
    }
    if (options.wait_ms > 0) {
        watchdog.Begin("the bar never settled after the wait", options.wait_ms);
        status = harness.Wait(options.wait_ms, timeout);
        watchdog.End();
        if (status != N_OK) {
            watchdog.HungIfInAHook();
            std::fprintf(stderr,
                "lintra-preview: %s: the bar never settled after the wait within %d ms\n", module,
                int(timeout));
            return close(1);
        }
    }

    nelk::testing::Image frame = harness.ReadFrame();
    const std::string& output = options.output;
    // A FIFO bounds its own wait for a reader; standard output is bounded here.
    watchdog.Begin("standard output took nothing", timeout);
    if (frame.pixels.empty())
        status = N_NO_INIT;
    else if (output == "-")
        status = nelk::testing::WritePNGToDescriptor(frame, STDOUT_FILENO);
    else
        status = nelk::testing::WritePNG(frame, output.c_str(), timeout);
    int error = errno;
    watchdog.End();
    if (status != N_OK) {
        std::fprintf(stderr, "lintra-preview: cannot write %s: %s\n",
            output == "-" ? "to standard output" : output.c_str(),
            status == N_NO_INIT ? "the bar drew no frame"
                                : WriteFailure(status, error, timeout).c_str());
        return close(1);
    }
    if (!IsStandardOutput(output)) {
        std::printf("%s: %s in its frame, %d x %d pixels\n", output.c_str(), module,
            int(frame.width), int(frame.height));
        std::fflush(stdout);
    }
    // The kit catches what a hook throws and goes on, so the picture may lack what a Draw
    // never drew: the author hears of it, and so does a script.
    int exit_status = close(0);
    if (int64 thrown = debug_exceptions_caught()) {
        std::fprintf(stderr,
            "lintra-preview: %s: its hooks threw %lld %s, which the kit caught; NELK_DEBUG=1 "
            "says which\n",
            module, (long long)thrown, thrown == 1 ? "exception" : "exceptions");
        return 1;
    }
    return exit_status;
}
