// Add-on loading costs: load_add_on and unload_add_on of an example module, against what the
// dynamic loader alone takes for the same file by its path. The first pair maps and relocates
// the module each time; in the second, the module is loaded already, so only the work around
// the dynamic loader's count remains.
#include <nelk/image.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

namespace {

const std::string module = std::string(NELK_MODULE_DIR) + "/swatch.so";

// Keeps the module loaded for the benchmarks that ask for it.
struct Resident {
    explicit Resident(bool wanted)
        : handle(wanted ? dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr)
    {
    }
    ~Resident()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    void* handle;
};

void LoadAddOn(benchmark::State& state)
{
    Resident resident(state.range(0) != 0);
    for (auto _ : state) {
        image_id image = load_add_on(module.c_str());
        if (image < 0) {
            state.SkipWithError("the module did not load");
            break;
        }
        unload_add_on(image);
    }
}
BENCHMARK(LoadAddOn)->ArgName("loaded")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the loader did before it opened the file itself: a stat of the path, then dlopen of it.
void DlopenByPath(benchmark::State& state)
{
    Resident resident(state.range(0) != 0);
    for (auto _ : state) {
        struct stat info;
        void* image = stat(module.c_str(), &info) == 0 && S_ISREG(info.st_mode)
            ? dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)
            : nullptr;
        if (image == nullptr) {
            state.SkipWithError("the module did not load");
            break;
        }
        dlclose(image);
    }
}
BENCHMARK(DlopenByPath)->ArgName("loaded")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
