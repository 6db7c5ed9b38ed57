// The add-ons loaded now, as the crash guard's signal handler sees them: which one an address
// lies in, with the path and the file it was loaded from.
//
// The loader adds an image once the dynamic loader has mapped it and removes it once it is
// closed, under a lock of their own. The handler reads without a lock: it may interrupt
// anything, the loader too. So the table is a fixed array of slots, each guarded by a
// sequence count that a writer makes odd while it fills or empties the slot; a reader copies a
// slot and keeps the copy only when the count was even and unchanged around the copy. Where
// an address lies is asked of the dynamic loader itself (_dl_find_object, lock-free and
// async-signal-safe), and a slot answers only for the object the loader names: an image
// that is gone cannot answer for whatever was mapped at its addresses since.
//
// Beyond the table's slots, images load as before but are not recorded: a crash in one of
// them names no module, and takes the default action.
#pragma once

#include <nelk/status.h>

#include <climits>
#include <cstdint>
#include <sys/types.h>

namespace nelk::detail::loaded_images {

inline constexpr int slots = 128;

// The loader's side. key tells one load from another (two loads of one file share the
// dynamic loader's handle); handle is what dlopen returned.
void Add(const void* key, void* handle, const char* path, dev_t device, ino_t inode);
void Remove(const void* key);

// Whose code an address is: a recorded add-on's, the program's own (the executable), or
// another object's (the kit, the C and C++ runtimes, any other library); or no object's.
enum class Owner { add_on, program, other, none };

struct Found {
    uint64 device = 0;
    uint64 inode = 0;
    char path[PATH_MAX] = {};
};

// In the signal handler. Fills found for an add-on; async-signal-safe.
Owner OwnerOf(uintptr_t address, Found* found);

// Before any handler may run (the guard's arming): learns the program's own object, and makes
// the dynamic loader's first answer, so that the handler's are plain reads.
void Prepare();

} // namespace nelk::detail::loaded_images
