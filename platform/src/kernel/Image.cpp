#include <nelk/image.h>

#include <dlfcn.h>
#include <elf.h>
#include <limits>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

// A dlopen handle, closed when its last holder lets go: the table, or a symbol lookup that
// was still reading the image when it was unloaded.
typedef std::shared_ptr<void> Handle;

// Every loaded image under its id. Ids count up from 0 and are not handed out twice, so a
// stale id reads as unknown rather than naming some later image.
//
// NOTE: the lock is never held across dlopen, dlsym or dlclose. Those take the dynamic
// loader's own lock and run the image's constructors and destructors, which may call back in
// here; holding ours across them would order the two locks both ways.
struct ImageTable {
    std::mutex mutex;
    std::map<image_id, Handle> handles;
    image_id next_id = 0;
};

ImageTable& Table()
{
    // Never destroyed: add-ons may be unloaded from static destructors of other objects.
    static ImageTable* table = new ImageTable;
    return *table;
}

Handle Find(image_id image)
{
    ImageTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto found = table.handles.find(image);
    return found == table.handles.end() ? nullptr : found->second;
}

bool KindMatches(unsigned char symbol_type, int32 type)
{
    switch (type) {
    case N_SYMBOL_TYPE_TEXT:
        return symbol_type == STT_FUNC || symbol_type == STT_GNU_IFUNC;
    case N_SYMBOL_TYPE_DATA:
        return symbol_type == STT_OBJECT || symbol_type == STT_COMMON;
    default:
        return true;
    }
}

} // namespace

image_id load_add_on(const char* path)
{
    if (path == nullptr || path[0] != '/')
        return -1;
    // NOTE: stat, never open, before dlopen: opening a FIFO blocks until a writer appears, and
    // a device can do anything on open.
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;

    void* opened = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr)
        return -1;
    Handle handle(opened, [](void* image) { dlclose(image); });

    ImageTable& table = Table();
    // Declared after the handle, the lock is released before a refused handle is closed.
    std::lock_guard lock(table.mutex);
    if (table.next_id == std::numeric_limits<image_id>::max())
        return -1;
    image_id id = table.next_id++;
    table.handles.emplace(id, std::move(handle));
    return id;
}

status_t unload_add_on(image_id image)
{
    ImageTable& table = Table();
    Handle handle;
    {
        std::lock_guard lock(table.mutex);
        auto found = table.handles.find(image);
        if (found == table.handles.end())
            return N_BAD_IMAGE_ID;
        handle = std::move(found->second);
        table.handles.erase(found);
    }
    // dlclose runs here, unless a lookup still holds the image; it then closes it on its way
    // out. The id is gone either way.
    handle.reset();
    return N_OK;
}

status_t get_image_symbol(image_id image, const char* name, int32 type, void** address)
{
    if (name == nullptr || address == nullptr)
        return N_BAD_VALUE;
    if (type != N_SYMBOL_TYPE_TEXT && type != N_SYMBOL_TYPE_DATA && type != N_SYMBOL_TYPE_ANY)
        return N_BAD_VALUE;
    // The handle held here keeps the image loaded while its symbols are read.
    Handle handle = Find(image);
    if (!handle)
        return N_BAD_IMAGE_ID;

    link_map* image_map = nullptr;
    if (dlinfo(handle.get(), RTLD_DI_LINKMAP, &image_map) != 0)
        return N_ERROR;

    dlerror();
    void* symbol = dlsym(handle.get(), name);
    if (dlerror() != nullptr)
        return N_MISSING_SYMBOL;

    // dlsym also searches the image's dependencies; only the image's own symbols count, and
    // only when they are of the kind asked for.
    Dl_info info;
    link_map* symbol_map = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void**>(&symbol_map), RTLD_DL_LINKMAP) == 0
        || symbol_map != image_map)
        return N_MISSING_SYMBOL;
    void* symbol_entry = nullptr;
    if (dladdr1(symbol, &info, &symbol_entry, RTLD_DL_SYMENT) == 0 || symbol_entry == nullptr
        || info.dli_saddr != symbol)
        return N_MISSING_SYMBOL;
    // The kind is the low four bits of st_info, alike in 32- and 64-bit ELF.
    auto entry = static_cast<const ElfW(Sym)*>(symbol_entry);
    if (!KindMatches(ELF64_ST_TYPE(entry->st_info), type))
        return N_MISSING_SYMBOL;

    *address = symbol;
    return N_OK;
}
