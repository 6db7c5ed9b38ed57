// lintra-preview: one module, shown as the bar shows it, written to a PNG.
//
//     lintra-preview MODULE.so [-o FILE.png] [--size WxH] [--click X,Y]... [--wait MS]
//
// The module is hosted by the module test harness (the bar's own loader, frame and window) on
// the offscreen display, whose screen --size sets. The clicks come in the order given, at
// points in the module view's own coordinates, each once the bar has settled; then --wait
// lets that much real time pass, so that the module's timers fire; then the frame with the
// module in it is written to FILE.png, by default the module's name with .png in the working
// folder. An author's tool, it says what it did on standard output and what went wrong on
// standard error: exit status 0 when the picture is written, 1 when the module cannot be
// shown or the file written, or when its hooks threw (the picture is written all the same),
// 2 for a command line it does not understand.
#include <nelk/nelk.h>
#include <nelk/testing/module.h>
#include <nelk/testing/offscreen.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const usage
    = "usage: lintra-preview MODULE.so [-o FILE.png] [--size WxH] [--click X,Y]... [--wait MS]\n"
      "  -o FILE.png     where the picture goes (default: MODULE.png in the working folder)\n"
      "  --size WxH      the size of the screen the bar docks on (default: 1024x768)\n"
      "  --click X,Y     a click at X,Y in the module's own coordinates; may be repeated\n"
      "  --wait MS       real time to let the module's timers run before the picture\n";

struct Options {
    std::string module;
    std::string output;
    int32 width = 0;
    int32 height = 0;
    std::vector<NPoint> clicks;
    int32 wait_ms = 0;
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

    if (!nelk::testing::UseOffscreen()) {
        std::fprintf(stderr, "lintra-preview: the offscreen display could not be had\n");
        return 1;
    }
    if (options.width > 0)
        nelk::testing::SetScreenSize(options.width, options.height);

    nelk::testing::ModuleHarness harness;
    status_t status = harness.Load(module);
    if (status == N_TIMED_OUT) {
        std::fprintf(
            stderr, "lintra-preview: %s: the bar never settled after showing it\n", module);
        return 1;
    }
    if (status != N_OK) {
        std::fprintf(stderr, "lintra-preview: %s: %s\n", module, Why(status));
        return 1;
    }
    for (NPoint click : options.clicks) {
        status = harness.Click(click);
        if (status == N_BAD_VALUE) {
            NRect bounds = harness.ViewBounds();
            std::fprintf(stderr,
                "lintra-preview: the click at %g,%g lies outside the module, which covers "
                "%g,%g to %g,%g\n",
                double(click.x), double(click.y), double(bounds.left), double(bounds.top),
                double(bounds.right), double(bounds.bottom));
            return 2;
        }
        if (status != N_OK) {
            std::fprintf(stderr,
                "lintra-preview: %s: the bar never settled after the click at "
                "%g,%g\n",
                module, double(click.x), double(click.y));
            return 1;
        }
    }
    if (options.wait_ms > 0 && harness.Wait(options.wait_ms) != N_OK) {
        std::fprintf(stderr, "lintra-preview: %s: the bar never settled after the wait\n", module);
        return 1;
    }

    nelk::testing::Image frame = harness.ReadFrame();
    status
        = frame.pixels.empty() ? N_NO_INIT : nelk::testing::WritePNG(frame, options.output.c_str());
    if (status != N_OK) {
        std::fprintf(stderr, "lintra-preview: cannot write %s: %s\n", options.output.c_str(),
            status_text(status));
        return 1;
    }
    std::printf("%s: %s in its frame, %d x %d pixels\n", options.output.c_str(), module,
        int(frame.width), int(frame.height));
    // The kit catches what a hook throws and goes on, so the picture may lack what a Draw
    // never drew: the author hears of it, and so does a script.
    if (int64 thrown = debug_exceptions_caught()) {
        std::fprintf(stderr,
            "lintra-preview: %s: its hooks threw %lld %s, which the kit caught; NELK_DEBUG=1 "
            "says which\n",
            module, (long long)thrown, thrown == 1 ? "exception" : "exceptions");
        return 1;
    }
    return 0;
}
