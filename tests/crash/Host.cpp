// A program of the kit that is not the bar: it shows the one module its argument names in a
// window of its own, and quits when that module cannot be loaded. Its own crash_host_fault,
// exported for the crasher fixture's "host" mode to call, writes through a null pointer: a
// crash in the program's own code with a module's code beneath it on the stack.
#include <nelk/nelk.h>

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

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] != '/')
        return 2;
    auto* application = new HostApp(argv[1]);
    application->Run();
    delete application;
    return 0;
}
