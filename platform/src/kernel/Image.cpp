#include "app/Roster.h"
#include "crash/CrashGuard.h"
#include "kernel/ElfFile.h"

#include <nelk/debug.h>
#include <nelk/image.h>
#include <nelk/version.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// An add-on is opened once, by its path, and everything after that goes through the one
// descriptor: the file type, the headers checked against the file's size, and the dynamic
// loader itself, which is handed the descriptor's name under /proc. A path swapped for a FIFO
// or for another file after the open changes nothing, and a file cut short is refused before
// the dynamic loader maps it past its end, which would end the process with SIGBUS.
//
// The dynamic loader knows an image by every name it was loaded under, and a closed
// descriptor's number comes round again with the next open. So a descriptor stays open while
// an image still answers to its name, and is closed only once none does: otherwise the next
// add-on to get that number would come back as the image that stayed. Every load of one file
// goes by the same name, so an image that stays loaded holds one descriptor, not one for
// each time it was loaded.

namespace {

bool ReadFile(int descriptor, void* into, size_t length, uint64_t offset)
{
    auto bytes = static_cast<char*>(into);
    while (length > 0) {
        ssize_t count = pread(descriptor, bytes, length, off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        length -= size_t(count);
        offset += uint64_t(count);
    }
    return true;
}

// An add-on's file, with its first bytes read at once: the headers, and in most add-ons the
// dynamic segment and the symbol tables too, so that the checks cost one read, not one for
// every field they look at. Reads past them go through a window that a miss moves to its
// offset: an add-on with large tables has them read a window at a time, in order.
class FileReader final : public nelk::detail::ByteReader {
public:
    FileReader(int descriptor, uint64_t size)
        : ByteReader(size)
        , descriptor(descriptor)
    {
        size_t wanted = size_t(std::min<uint64_t>(size, sizeof start));
        held = ReadFile(descriptor, start, wanted, 0) ? wanted : 0;
    }

private:
    static constexpr size_t window_size = 65536;

    bool ReadInside(uint64_t offset, void* into, size_t length) const override
    {
        if (offset <= held && length <= held - offset) {
            std::memcpy(into, start + offset, length);
            return true;
        }
        bool in_window = offset >= window_offset && offset - window_offset <= window_held
            && length <= window_held - (offset - window_offset);
        if (!in_window && length <= window_size) {
            if (!window)
                window.reset(new (std::nothrow) char[window_size]);
            if (!window)
                return ReadFile(descriptor, into, length, offset);
            window_offset = offset;
            window_held = size_t(std::min<uint64_t>(window_size, Size() - offset));
            if (!ReadFile(descriptor, window.get(), window_held, offset)) {
                window_held = 0;
                return false;
            }
            in_window = true;
        }
        if (!in_window)
            return ReadFile(descriptor, into, length, offset);
        std::memcpy(into, window.get() + (offset - window_offset), length);
        return true;
    }

    int descriptor;
    size_t held = 0;
    char start[16384];
    mutable std::unique_ptr<char[]> window;
    mutable uint64_t window_offset = 0;
    mutable size_t window_held = 0;
};

// The name of descriptor under /proc. The explicit pid, rather than /proc/self, lets a
// debugger or a profiler in another process open the image by the name the dynamic loader
// keeps for it.
struct ProcName {
    explicit ProcName(int descriptor)
    {
        std::snprintf(text, sizeof text, "/proc/%ld/fd/%d", long(getpid()), descriptor);
    }
    char text[64];
};

// A file as the kernel knows it: device and inode.
typedef std::pair<dev_t, ino_t> FileId;

void Release(FileId file) noexcept;

// A loaded image: the dynamic loader's handle and the file it was loaded from, both let go of
// together.
struct Image {
    Image(void* handle, FileId file, const char* path)
        : handle(handle)
        , file(file)
        , path(path)
    {
    }
    ~Image()
    {
        dlclose(handle);
        nelk::detail::crash_guard::ImageUnloaded(this);
        Release(file);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    void* const handle;
    const FileId file;
    const std::string path; // as it was loaded, for reports
};

// An image shared by the table and by any symbol lookup that was still reading it when it
// was unloaded: the last of them to let go closes it.
typedef std::shared_ptr<Image> Handle;

// A file the dynamic loader was given: the descriptor whose name it was given, and how many
// images of the table were loaded under that name and are not closed yet.
struct NamedFile {
    int descriptor;
    int images;
};

// Every loaded image under its id, and the files they came from. Ids count up from 0 and are
// not handed out twice, so a stale id reads as unknown rather than naming some later image.
// A file keeps its one descriptor for every load of it, and keeps it after its last image
// has closed for as long as an image still answers to the name: one that stays loaded, or
// that something else in the process loaded too.
//
// NOTE: the lock is never held across dlopen, dlsym or dlclose. Those take the dynamic
// loader's own lock and run the image's constructors and destructors, which may call back in
// here; holding ours across them would order the two locks both ways.
struct ImageTable {
    std::mutex mutex;
    std::map<image_id, Handle> handles;
    // Images unloaded while a looper whose code they hold still ran; see unload_add_on.
    std::vector<Handle> kept;
    std::map<FileId, NamedFile> files;
    image_id next_id = 0;
};

// Whether the class of a running looper is defined in the image: its virtual table is.
bool HoldsRunningLooper(void* image)
{
    link_map* image_map = nullptr;
    if (dlinfo(image, RTLD_DI_LINKMAP, &image_map) != 0)
        return false;
    for (const void* table : nelk::detail::RunningLooperClasses()) {
        Dl_info info;
        link_map* owner = nullptr;
        if (dladdr1(table, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0
            && owner == image_map)
            return true;
    }
    return false;
}

ImageTable& Table()
{
    // Never destroyed: add-ons may be unloaded from static destructors of other objects.
    static ImageTable* table = new ImageTable;
    return *table;
}

// The descriptor whose name the dynamic loader is to be given for file, which descriptor was
// opened on: the one it was given before, if the table still holds it, else descriptor, which
// is then the file's. Any other is closed. Every call that returns one is matched by one to
// Release; -1 when the table could not grow.
int Acquire(FileId file, int descriptor)
{
    ImageTable& table = Table();
    int named = -1;
    try {
        std::lock_guard lock(table.mutex);
        NamedFile& entry = table.files.try_emplace(file, NamedFile { descriptor, 0 }).first->second;
        entry.images++;
        named = entry.descriptor;
    } catch (...) {
    }
    if (named != descriptor)
        close(descriptor);
    return named;
}

// Whether a loaded image answers to the name of descriptor. Asking opens the file behind it
// again; if the file is loaded under some other name, the dynamic loader adds this name to
// that image, and the answer is yes all the same.
bool NameInUse(int descriptor)
{
    void* image = dlopen(ProcName(descriptor).text, RTLD_LAZY | RTLD_NOLOAD);
    if (image == nullptr) {
        dlerror();
        return false;
    }
    dlclose(image);
    return true;
}

// Ends one use of file's name, after its image was closed or failed to load. Then every file
// of the table that no image of it uses is looked at: once no loaded image answers to its
// name, its descriptor is closed and it is forgotten.
void Release(FileId file) noexcept
{
    ImageTable& table = Table();
    std::vector<std::pair<FileId, int>> unused;
    try {
        std::lock_guard lock(table.mutex);
        table.files.at(file).images--;
        for (const auto& [id, entry] : table.files) {
            if (entry.images == 0)
                unused.emplace_back(id, entry.descriptor);
        }
    } catch (...) {
        // Out of memory: a descriptor kept open is safe, one closed too soon is not.
        return;
    }
    for (const auto& [id, descriptor] : unused) {
        if (NameInUse(descriptor))
            continue;
        std::lock_guard lock(table.mutex);
        auto found = table.files.find(id);
        // A load may have taken the name up again meanwhile.
        if (found != table.files.end() && found->second.images == 0) {
            close(descriptor);
            table.files.erase(found);
        }
    }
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

// Whether the file behind descriptor may be handed to the dynamic loader: a regular file (its
// status goes to info), whole, and stamped with the kit's ABI or with none. Else the status
// of its refusal, and the reason in detail, which is empty where the status says it all;
// not_elf says the file does not even begin as an ELF object.
status_t Admissible(int descriptor, struct stat* info, char* detail, size_t size, bool* not_elf)
{
    detail[0] = '\0';
    *not_elf = false;
    if (fstat(descriptor, info) != 0 || !S_ISREG(info->st_mode)) {
        if (S_ISDIR(info->st_mode))
            return N_IS_A_DIRECTORY;
        std::snprintf(detail, size, "not a regular file");
        return N_NOT_AN_ADD_ON;
    }
    nelk::detail::ElfCheck check;
    {
        FileReader file(descriptor, uint64_t(info->st_size));
        check = nelk::detail::CheckElfFile(file);
    }
    if (check.damage) {
        *not_elf = check.not_elf;
        std::snprintf(detail, size, "%s", check.damage);
        return N_NOT_AN_ADD_ON;
    }
    // NOTE: the stamp is read before anything of the add-on is mapped, so that none of the
    // code of an add-on built for another ABI ever runs, its constructors included.
    if (check.abi_stamp && *check.abi_stamp != N_ABI_VERSION) {
        std::snprintf(detail, size, "it was built for ABI %llu, and the kit's is %u",
            static_cast<unsigned long long>(*check.abi_stamp), unsigned(N_ABI_VERSION));
        return N_ABI_MISMATCH;
    }
    return N_OK;
}

} // namespace

image_id load_add_on(const char* path)
{
    return load_add_on(path, nullptr);
}

image_id load_add_on(const char* path, status_t* reason)
{
    // Every refusal goes through here: its status for the caller, its line for the author.
    auto refuse = [&](status_t status, const char* detail = nullptr) {
        if (reason)
            *reason = status;
        debug_report("cannot load the add-on %s: %s%s%s", path ? path : "(null)",
            status_text(status), detail ? ": " : "", detail ? detail : "");
        return image_id(-1);
    };
    if (path == nullptr || path[0] != '/')
        return refuse(N_BAD_VALUE, "not an absolute path");
    // NOTE: opened without waiting, so that a FIFO or a device does not block here, and never
    // read unless it is a regular file.
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        int error = errno;
        return refuse(error == ENOENT || error == ENOTDIR ? N_ENTRY_NOT_FOUND
                : error == EACCES || error == EPERM       ? N_NOT_ALLOWED
                                                          : N_ERROR,
            std::strerror(error));
    }
    struct stat info { };
    char detail[96];
    bool not_elf = false;
    if (status_t status = Admissible(descriptor, &info, detail, sizeof detail, &not_elf);
        status != N_OK) {
        close(descriptor);
        // A file that is no ELF object at all (a module's settings, a note) is no failure of
        // an add-on: it is named in a short line of its own.
        if (not_elf) {
            if (reason)
                *reason = status;
            debug_report("%s is not an add-on", path);
            return image_id(-1);
        }
        return refuse(status, detail[0] ? detail : nullptr);
    }
    // The crash guard's: a module that crashed the program stays out until it is started anew.
    if (nelk::detail::crash_guard::IsLeftOut(path, info.st_dev, info.st_ino)) {
        close(descriptor);
        return refuse(N_NOT_ALLOWED, "it crashed, and stays out until the program starts anew");
    }
    // Every load of one file goes by one name, so that the dynamic loader, which keeps every
    // name an image was loaded under, does not collect one for each.
    FileId file(info.st_dev, info.st_ino);
    int named_descriptor = Acquire(file, descriptor);
    if (named_descriptor < 0)
        return refuse(N_NO_MEMORY);
    ProcName name(named_descriptor);
    // Without /proc (or with something else there), the name does not reach this file, and
    // the add-on is refused: opening the path again would undo every check above.
    struct stat named;
    if (stat(name.text, &named) != 0 || FileId(named.st_dev, named.st_ino) != file) {
        Release(file);
        return refuse(N_NOT_SUPPORTED, "/proc does not show the process's descriptors");
    }
    void* opened = dlopen(name.text, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) {
        const char* error = dlerror();
        // The loader's message names the file by its descriptor; the path is said already.
        std::string detail = error ? error : "";
        if (size_t colon = detail.find(": ");
            colon != std::string::npos && detail.compare(0, colon, name.text) == 0)
            detail.erase(0, colon + 2);
        Release(file);
        return refuse(N_LOAD_FAILED, detail.c_str());
    }
    Handle handle;
    try {
        handle = std::make_shared<Image>(opened, file, path);
    } catch (...) {
        dlclose(opened);
        Release(file);
        return refuse(N_NO_MEMORY);
    }

    // The crash guard's: where the image's code lies, and which file it is.
    nelk::detail::crash_guard::ImageLoaded(handle.get(), opened, path, info.st_dev, info.st_ino);

    ImageTable& table = Table();
    // Declared after the handle, the lock is released before a refused handle is closed.
    std::lock_guard lock(table.mutex);
    if (table.next_id == std::numeric_limits<image_id>::max())
        return refuse(N_NO_MEMORY, "no image id is left");
    image_id id = table.next_id++;
    table.handles.emplace(id, std::move(handle));
    if (reason)
        *reason = N_OK;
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
    // NOTE: a module that leaves a looper of its own running would have that looper's thread
    // run into unmapped code once the image is closed: such an image keeps its code mapped
    // until the process ends. Its id is gone all the same.
    if (HoldsRunningLooper(handle->handle)) {
        std::lock_guard lock(table.mutex);
        table.kept.push_back(std::move(handle));
        return N_OK;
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
    if (dlinfo(handle->handle, RTLD_DI_LINKMAP, &image_map) != 0)
        return N_ERROR;

    auto missing = [&] {
        debug_report("the add-on %s has no %s named %s", handle->path.c_str(),
            type == N_SYMBOL_TYPE_TEXT       ? "function"
                : type == N_SYMBOL_TYPE_DATA ? "data symbol"
                                             : "symbol",
            name);
        return N_MISSING_SYMBOL;
    };
    dlerror();
    void* symbol = dlsym(handle->handle, name);
    if (dlerror() != nullptr)
        return missing();

    // dlsym also searches the image's dependencies; only the image's own symbols count, and
    // only when they are of the kind asked for.
    Dl_info info;
    link_map* symbol_map = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void**>(&symbol_map), RTLD_DL_LINKMAP) == 0
        || symbol_map != image_map)
        return missing();
    void* symbol_entry = nullptr;
    if (dladdr1(symbol, &info, &symbol_entry, RTLD_DL_SYMENT) == 0 || symbol_entry == nullptr
        || info.dli_saddr != symbol)
        return missing();
    // The kind is the low four bits of st_info, alike in 32- and 64-bit ELF.
    auto entry = static_cast<const ElfW(Sym)*>(symbol_entry);
    if (!KindMatches(ELF64_ST_TYPE(entry->st_info), type))
        return missing();

    *address = symbol;
    return N_OK;
}
