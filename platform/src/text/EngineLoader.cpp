#include "text/EngineLoader.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace nelk::detail {

namespace {

// The folder of the object that holds this function: libnelk.so's, however it was found.
std::string KitFolder()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&KitFolder), &info) || !info.dli_fname)
        return {};
    // A library found through a relative search path is named relatively.
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved)
        return {};
    std::string path(resolved);
    std::free(resolved);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

text::Engine* Load()
{
    std::string folder = KitFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "nelk: text is unavailable: the kit's own folder is unknown\n");
        return nullptr;
    }
    std::string path = folder + text::engine_file;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        std::fprintf(stderr, "nelk: text is unavailable: %s\n", error ? error : path.c_str());
        return nullptr;
    }
    using Factory = text::Engine* (*)(int32);
    auto create = reinterpret_cast<Factory>(dlsym(library, text::engine_factory));
    text::Engine* engine = create ? create(text::engine_version) : nullptr;
    if (!engine) {
        std::fprintf(
            stderr, "nelk: text is unavailable: %s is not this kit's engine\n", path.c_str());
        dlclose(library);
    }
    return engine;
}

} // namespace

text::Engine* TextEngine(status_t* status)
{
    static text::Engine* engine = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] { engine = Load(); });
    if (status)
        *status = engine ? N_OK : N_NOT_SUPPORTED;
    return engine;
}

} // namespace nelk::detail
