#include "text/EngineLoader.h"

#include "support/KitObjects.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace nelk::detail {

namespace {

text::Engine* Load()
{
    std::string path = KitObjectPath(text::engine_file);
    if (path.empty()) {
        std::fprintf(stderr, "nelk: text is unavailable: the kit's own folder is unknown\n");
        return nullptr;
    }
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
