/*
 * Keeps untyped pointers packed in order in one array that grows by blocks. The list owns the
 * array but not what the pointers lead to: removing, emptying or destroying frees no item, and a
 * copy shares its items with the source. Adding calls Reserve before anything moves, so a failed
 * allocation leaves the list as it was.
 */
#include <nelk/list.h>

#include <cstdlib>
#include <cstring>
#include <limits>

NList::NList(int32 block_size)
    : block_size(block_size > 0 ? block_size : 1)
{
}

NList::NList(const NList& other)
    : block_size(other.block_size)
{
    if (Reserve(other.count)) {
        if (other.count > 0)
            std::memcpy(items, other.items, sizeof(void*) * other.count);
        count = other.count;
    }
}

NList& NList::operator=(const NList& other)
{
    // MakeEmpty below would otherwise free the very array that is to be copied.
    if (this == &other)
        return *this;
    MakeEmpty();
    block_size = other.block_size;
    if (Reserve(other.count)) {
        if (other.count > 0)
            std::memcpy(items, other.items, sizeof(void*) * other.count);
        count = other.count;
    }
    return *this;
}

NList::~NList()
{
    std::free(items);
}

// Grows the storage in whole blocks until it holds needed slots. The block size only decides
// how much is reserved at a time; the list itself grows until memory or int32 runs out.
bool NList::Reserve(int32 needed)
{
    if (needed <= capacity)
        return true;
    // Rounds up to whole blocks: with a block size of 20, needing 21 slots gives 2 blocks, so 40
    // slots. The sum is done in int64 because it can pass the int32 limit.
    int64 blocks = (int64(needed) + block_size - 1) / block_size;
    int64 wanted = blocks * block_size;
    if (wanted > std::numeric_limits<int32>::max())
        wanted = std::numeric_limits<int32>::max();
    void* grown = std::realloc(items, sizeof(void*) * size_t(wanted));
    // A failed realloc leaves the old array valid, so items and capacity stay untouched.
    if (grown == nullptr)
        return false;
    items = static_cast<void**>(grown);
    capacity = int32(wanted);
    return true;
}

bool NList::AddItem(void* item)
{
    return AddItem(item, count);
}

bool NList::AddItem(void* item, int32 index)
{
    if (index < 0 || index > count || count == std::numeric_limits<int32>::max())
        return false;
    if (!Reserve(count + 1))
        return false;
    std::memmove(items + index + 1, items + index, sizeof(void*) * (count - index));
    items[index] = item;
    count++;
    return true;
}

bool NList::RemoveItem(void* item)
{
    int32 index = IndexOf(item);
    if (index < 0)
        return false;
    RemoveItem(index);
    return true;
}

void* NList::RemoveItem(int32 index)
{
    if (index < 0 || index >= count)
        return nullptr;
    void* item = items[index];
    // Closes the gap: removing index 1 of 5 moves 3 pointers down. The capacity is kept for later
    // additions.
    std::memmove(items + index, items + index + 1, sizeof(void*) * (count - index - 1));
    count--;
    return item;
}

void NList::MakeEmpty()
{
    std::free(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}

void* NList::ItemAt(int32 index) const
{
    // A stored null reads the same as an index out of range.
    if (index < 0 || index >= count)
        return nullptr;
    return items[index];
}

int32 NList::IndexOf(const void* item) const
{
    for (int32 i = 0; i < count; i++) {
        if (items[i] == item)
            return i;
    }
    return -1;
}

void NList::DoForEach(bool (*function)(void* item))
{
    if (function == nullptr)
        return;
    // A true result ends the walk. count is read again on each pass; if the function removes the
    // current item, the next one slides into its place and is skipped.
    for (int32 i = 0; i < count; i++) {
        if (function(items[i]))
            return;
    }
}

void NList::DoForEach(bool (*function)(void* item, void* argument), void* argument)
{
    if (function == nullptr)
        return;
    for (int32 i = 0; i < count; i++) {
        if (function(items[i], argument))
            return;
    }
}
