// A well-formed add-on. Its entry function counts its calls and keeps the path of the entry
// it was lent, both in data objects that the loader tests read back.
#include <nelk/storage.h>

#include <cstring>

class NView;

extern "C" {

int kit_good_calls = 0;
char kit_good_last_path[256] = "";

NView* create_module(NEntry* entry)
{
    kit_good_calls++;
    NPath path;
    if (entry != nullptr && entry->GetPath(&path) == N_OK)
        std::strncpy(kit_good_last_path, path.Path(), sizeof kit_good_last_path - 1);
    return nullptr;
}
}
