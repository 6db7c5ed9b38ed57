// A program of the kit that is not the bar: it shows the one module its argument names in a
// window of its own, and quits when that module cannot be loaded. Its own crash_host_fault,
// exported for the crasher fixture's "host" mode to call, writes through a null pointer: a
// crash in the program's own code with a module's code beneath it on the stack. With
// CRASH_HOST_HANDLER set, it has a SIGSEGV handler of its own from before Run, as a crash
// reporter or a sanitizer has, which says so on standard error and ends in abort().
#include <nelk/nelk.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

int* volatile nowhere = nullptr;

class HostApp : public NApplication {
public:
    explicit HostApp(const char* module)
        : NApplication("application/x-vnd.Nelk-crash-host")
        , module(module)
    {
    }

    void ReadyToRun() override
    {
        image_id image = load_add_on(module);
        void* symbol = nullptr;
        if (image < 0
            || get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &symbol) != N_OK) {
            Quit();
            return;
        }
        NEntry entry(module, true);
        NView* view = reinterpret_cast<NView* (*)(NEntry*)>(symbol)(&entry);
        if (!view) {
            Quit();
            return;
        }
        auto* window
            = new NWindow(NRect(0, 0, 39, 19), "host", N_BORDERED_WINDOW, 0, N_CURRENT_WORKSPACE);
        window->AddChild(view);
        window->Show();
    }

private:
    const char* module;
};

} // namespace

extern "C" __attribute__((visibility("default"), noinline)) void crash_host_fault()
{
    *nowhere = 1;
}

namespace {

void OwnHandler(int)
{
    const char line[] = "crash_host's own handler\n";
    ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
    std::abort();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] != '/')
        return 2;
    if (std::getenv("CRASH_HOST_HANDLER"))
        std::signal(SIGSEGV, OwnHandler);
    auto* application = new HostApp(argv[1]);
    application->Run();
    delete application;
    return 0;
}
