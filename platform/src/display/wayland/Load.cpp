// Opens the Wayland display from its own shared object, libnelk-wayland.so, which lies in the
// kit's own folder (support/KitObjects.h) and is loaded on first use only.
//
// NOTE: linking libwayland-client into libnelk.so costs every program about a quarter of a
// millisecond at start-up (the loader maps and relocates it and libffi), also on X11, where
// it is never used. The backend and libwayland-client are loaded once, when Wayland is asked
// for or WAYLAND_DISPLAY is set, and stay loaded until the process ends.
#include "display/backend.h"
#include "support/KitObjects.h"
#include "support/Say.h"

#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace nelk::display {

namespace {

using nelk::detail::Say;
using OpenFunction = Backend* (*)(const char* name);

// The entry of the shared object beside this library, or null (the reason goes to stderr).
OpenFunction FindBackend()
{
    static std::once_flag once;
    static OpenFunction open = nullptr;
    std::call_once(once, [] {
        std::string path = nelk::detail::KitObjectPath("libnelk-wayland.so");
        if (path.empty())
            return;
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!library) {
            Say("the Wayland display cannot be loaded: %s", dlerror());
            return;
        }
        open = reinterpret_cast<OpenFunction>(dlsym(library, "nelk_open_wayland"));
        if (!open)
            Say("the Wayland display cannot be loaded: %s", dlerror());
    });
    return open;
}

} // namespace

std::unique_ptr<Backend> OpenWayland(const char* name)
{
    OpenFunction open = FindBackend();
    if (!open)
        return nullptr;
    return std::unique_ptr<Backend>(open(name));
}

} // namespace nelk::display
