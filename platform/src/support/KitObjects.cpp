#include "support/KitObjects.h"

#include <cstdlib>
#include <dlfcn.h>

namespace nelk::detail {

std::string KitObjectPath(const char* name)
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&KitObjectPath), &info) || !info.dli_fname)
        return {};
    // A library found through a relative search path is named relatively.
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved)
        return {};
    std::string path(resolved);
    std::free(resolved);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1) + "nelk/" + name;
}

} // namespace nelk::detail
