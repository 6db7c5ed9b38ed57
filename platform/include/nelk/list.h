// A list of untyped pointers. It owns its storage, never the items. Not thread-safe: its
// owner guards it.
#pragma once

#include <nelk/status.h>

class NELK_API NList {
public:
    // block_size is how many slots the list reserves at a time; it never limits the count.
    explicit NList(int32 block_size = 20);
    NList(const NList& other);
    NList& operator=(const NList& other);
    ~NList();

    bool AddItem(void* item);
    bool AddItem(void* item, int32 index);
    bool RemoveItem(void* item);
    void* RemoveItem(int32 index);
    void MakeEmpty();

    void* ItemAt(int32 index) const;
    int32 IndexOf(const void* item) const;
    bool HasItem(const void* item) const { return IndexOf(item) >= 0; }
    int32 CountItems() const { return count; }
    bool IsEmpty() const { return count == 0; }

    // Calls function for each item in order and stops at the first true result.
    void DoForEach(bool (*function)(void* item));
    void DoForEach(bool (*function)(void* item, void* argument), void* argument);

private:
    bool Reserve(int32 needed);

    void** items = nullptr;
    int32 count = 0;
    int32 capacity = 0;
    int32 block_size;
};
