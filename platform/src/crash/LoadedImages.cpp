#include "crash/LoadedImages.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>

namespace nelk::detail::loaded_images {

namespace {

struct Slot {
    // Odd while a writer changes the slot.
    std::atomic<uint32> sequence { 0 };
    std::atomic<const void*> key { nullptr };
    std::atomic<const link_map*> map { nullptr };
    std::atomic<uint64> device { 0 };
    std::atomic<uint64> inode { 0 };
    char path[PATH_MAX] = {};
};

// Never destroyed, never moved: the handler may read it at any moment, static destructors
// included.
Slot table[slots];
std::mutex writers;
std::atomic<const link_map*> program_map { nullptr };

const link_map* MapOf(void* handle)
{
    link_map* map = nullptr;
    return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// Writes a slot between two steps of its sequence count. NOTE: the change stores its fields
// with release, so that a reader who sees a new field sees the odd count before it too; the
// count and the fields are read with acquire. No fences: ThreadSanitizer has none.
template <typename Change> void Write(Slot& slot, Change change)
{
    uint32 sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    change();
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

} // namespace

void Add(const void* key, void* handle, const char* path, dev_t device, ino_t inode)
{
    const link_map* map = MapOf(handle);
    if (!map || !key)
        return;
    std::lock_guard lock(writers);
    Slot* free_slot = nullptr;
    for (Slot& slot : table) {
        const void* held = slot.key.load(std::memory_order_relaxed);
        // NOTE: an image that another file now answers for was closed while its slot stayed
        // (its unload and this load crossed): the slot goes, so that it names nothing.
        if (held && slot.map.load(std::memory_order_relaxed) == map
            && (slot.device.load(std::memory_order_relaxed) != uint64(device)
                || slot.inode.load(std::memory_order_relaxed) != uint64(inode)))
            Write(slot, [&] { slot.key.store(nullptr, std::memory_order_release); });
        if (!free_slot && !slot.key.load(std::memory_order_relaxed))
            free_slot = &slot;
    }
    if (!free_slot)
        return;
    Write(*free_slot, [&] {
        free_slot->key.store(key, std::memory_order_release);
        free_slot->map.store(map, std::memory_order_release);
        free_slot->device.store(uint64(device), std::memory_order_release);
        free_slot->inode.store(uint64(inode), std::memory_order_release);
        std::strncpy(free_slot->path, path ? path : "", sizeof free_slot->path - 1);
    });
}

void Remove(const void* key)
{
    std::lock_guard lock(writers);
    for (Slot& slot : table) {
        if (key && slot.key.load(std::memory_order_relaxed) == key)
            Write(slot, [&] {
                slot.key.store(nullptr, std::memory_order_release);
                slot.map.store(nullptr, std::memory_order_release);
            });
    }
}

void Prepare()
{
    if (!program_map.load())
        program_map.store(MapOf(dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD)));
    dl_find_object ignored;
    _dl_find_object(reinterpret_cast<void*>(&Prepare), &ignored);
}

Owner OwnerOf(uintptr_t address, Found* found)
{
    dl_find_object object;
    if (_dl_find_object(reinterpret_cast<void*>(address), &object) != 0 || !object.dlfo_link_map)
        return Owner::none;
    const link_map* map = object.dlfo_link_map;
    for (Slot& slot : table) {
        uint32 before = slot.sequence.load(std::memory_order_acquire);
        if ((before & 1) || slot.map.load(std::memory_order_acquire) != map
            || !slot.key.load(std::memory_order_acquire))
            continue;
        found->device = slot.device.load(std::memory_order_acquire);
        found->inode = slot.inode.load(std::memory_order_acquire);
        std::memcpy(found->path, slot.path, sizeof found->path);
        found->path[sizeof found->path - 1] = '\0';
        if (slot.sequence.load(std::memory_order_acquire) == before)
            return Owner::add_on;
    }
    return map == program_map.load(std::memory_order_relaxed) ? Owner::program : Owner::other;
}

} // namespace nelk::detail::loaded_images
