// The wire's pixels: each window's shared-memory pool, its two buffers, and the commits that
// show them (Wire.h says how they are kept).
#include "display/wayland/Protocols.h"
#include "display/wayland/Wire.h"
#include "display/wayland/WireGlobals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace nelk::display::wayland {

bool Wire::PlaceSlot(WindowImage& image, int index)
{
    Slot& slot = image.slots[index];
    int32 width = image.width * image.scale;
    int32 height = image.height * image.scale;
    if (slot.placed && slot.width == width && slot.height == height)
        return true;
    size_t length = size_t(width) * 4 * size_t(height);
    if (!image.pool || length > image.memory_size / 2) {
        // A window without its buffers never shows: that is said once, not left to be guessed.
        const char* refusal = MakePool(image, length + length / 2);
        if (refusal) {
            if (!image.refused)
                Say("no shared memory for a %d x %d window: %s", int(width), int(height), refusal);
            image.refused = true;
            return false;
        }
        image.refused = false;
    }
    slot.placed = true;
    slot.offset = size_t(index) * (image.memory_size / 2);
    slot.length = length;
    slot.width = width;
    slot.height = height;
    slot.lacks = { 0, 0, width, height };
    return true;
}

const char* Wire::MakePool(WindowImage& image, size_t half)
{
    // NOTE: a new pool, not the old one grown: a compositor that holds a buffer we destroyed
    // keeps its pool (wlroots does), and libwayland then puts off growing that pool until it
    // lets go, refusing buffers past the old end meanwhile. The buffer it shows stays in the
    // old pool, which it keeps as long as it needs.
    DropPool(image);
    half = (half + 63) / 64 * 64;
    if (half > size_t(INT32_MAX) / 2)
        return "larger than a Wayland pool can be";
    size_t size = half * 2;
    int fd = memfd_create("nelk-window", MFD_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    void* memory = MAP_FAILED;
    if (ftruncate(fd, off_t(size)) == 0)
        memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        int error = errno;
        close(fd);
        return std::strerror(error);
    }
    image.memory = static_cast<uint8*>(memory);
    image.memory_size = size;
    image.pool = wl_shm_create_pool(globals->shm, fd, int32(size));
    close(fd); // the compositor has its own descriptor once the request is sent
    counts.pools++;
    return nullptr;
}

void Wire::DropPool(WindowImage& image)
{
    for (Slot& slot : image.slots)
        slot.placed = false;
    if (image.pool)
        wl_shm_pool_destroy(image.pool);
    image.pool = nullptr;
    if (image.memory)
        munmap(image.memory, image.memory_size);
    image.memory = nullptr;
    image.memory_size = 0;
    image.front = -1;
}

void Wire::Present(
    WindowImage& image, const Surface& surface, const std::vector<PixelRect>& presented)
{
    // NOTE: a window's scale follows the surfaces it presents, not the screen's: the surface
    // drawn at the old scale until the window has heard of the new one is shown as it is.
    int32 scale = surface.scale.IsWhole() ? surface.scale.Ceiling() : 1;
    PixelRect bounds = Intersection({ 0, 0, image.width * scale, image.height * scale },
        { 0, 0, surface.width, surface.height });
    std::vector<PixelRect> areas;
    PixelRect all;
    for (PixelRect area : presented) {
        area = Intersection(area, bounds);
        if (!area.IsEmpty())
            areas.push_back(area);
        all = Union(all, area);
    }
    if (areas.empty() || !surface.pixels)
        return;
    if (Waits(image)) {
        image.deferred = Union(image.deferred, all);
        return;
    }
    // A buffer of the other scale cannot take what it lacks from this surface: all of it
    // is presented.
    if (scale != image.scale) {
        image.scale = scale;
        areas.assign(1, bounds);
        all = bounds;
    }
    // A popup of a new size is made again, at that size, before its buffer is written.
    PlacePopup(image);
    // The buffer written last, while it waits to be committed; else the one the compositor
    // does not show.
    int target = image.front < 0 ? 0 : image.front_committed ? 1 - image.front : image.front;
    if (!PlaceSlot(image, target))
        return;
    Slot& slot = image.slots[target];
    Slot& other = image.slots[1 - target];
    // What this buffer lacks of the presents that went into the other one, then the areas:
    // outside them it holds what the compositor shows.
    uint32* pixels = reinterpret_cast<uint32*>(image.memory + slot.offset);
    auto copy = [&](PixelRect area) {
        for (int32 row = area.top; row < area.bottom; row++)
            std::memcpy(pixels + size_t(row) * size_t(slot.width) + size_t(area.left),
                surface.pixels + size_t(row) * size_t(surface.stride) + size_t(area.left),
                size_t(area.Width()) * 4);
    };
    copy(Intersection(slot.lacks, bounds));
    for (PixelRect area : areas)
        copy(area);
    slot.lacks = {};
    other.lacks = Union(other.lacks, all);
    if (target != image.front || image.front_committed)
        image.front_damage.clear();
    image.front_damage.insert(image.front_damage.end(), areas.begin(), areas.end());
    image.front = target;
    image.front_committed = false;
    image.size_pending = false;
    Commit(image);
}

void Wire::Commit(WindowImage& image)
{
    if ((!image.layer && !image.xdg) || Waits(image))
        return;
    if (image.configure_serial) {
        if (image.layer)
            zwlr_layer_surface_v1_ack_configure(image.layer, image.configure_serial);
        else
            xdg_surface_ack_configure(image.xdg, image.configure_serial);
        image.configure_serial = 0;
    }
    if (!image.configured || image.closed || image.size_pending)
        return;
    // A popup's place and size were given when it was made; a layer surface's follow the
    // window here.
    if (image.layer && (image.sent_width != image.width || image.sent_height != image.height)) {
        zwlr_layer_surface_v1_set_size(image.layer, uint32(image.width), uint32(image.height));
        image.sent_width = image.width;
        image.sent_height = image.height;
    }
    Margins margins = MarginsFor(image.x, image.y, image.width, image.height, screen);
    if (image.layer && image.sent_margins != margins) {
        zwlr_layer_surface_v1_set_margin(image.layer, 0, margins.right, margins.bottom, 0);
        image.sent_margins = margins;
    }
    bool attaching = image.front >= 0 && !image.front_committed;
    wl_buffer* buffer = nullptr;
    if (attaching) {
        Slot& slot = image.slots[image.front];
        buffer = wl_shm_pool_create_buffer(image.pool, int32(slot.offset), slot.width, slot.height,
            slot.width * 4, WL_SHM_FORMAT_XRGB8888);
        wl_surface_attach(image.surface, buffer, 0, 0);
        if (image.committed_scale != image.scale) {
            wl_surface_set_buffer_scale(image.surface, image.scale);
            image.committed_scale = image.scale;
        }
        // A buffer of another size than the one shown, or the surface's first, is new all over.
        if (image.committed_width != slot.width || image.committed_height != slot.height)
            image.front_damage.assign(1, PixelRect { 0, 0, slot.width, slot.height });
        for (PixelRect damage : image.front_damage) {
            if (globals->compositor_bound >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
                wl_surface_damage_buffer(
                    image.surface, damage.left, damage.top, damage.Width(), damage.Height());
            else
                wl_surface_damage(
                    image.surface, damage.left, damage.top, damage.Width(), damage.Height());
            counts.damaged_pixels += uint64(damage.Width()) * uint64(damage.Height());
        }
        image.front_committed = true;
        image.front_damage.clear();
        image.committed_width = slot.width;
        image.committed_height = slot.height;
        counts.commits++;
    }
    CommitWatch* watching = attaching ? std::exchange(commit_watch, nullptr) : nullptr;
    if (watching)
        watching->Committing(display, image.surface);
    wl_surface_commit(image.surface);
    if (buffer)
        wl_buffer_destroy(buffer);
    if (watching)
        watching->Committed(display);
}

} // namespace nelk::display::wayland
