// An add-on stamped with the ABI version KIT_STAMP. Its constructor leaves a mark in the
// environment, KIT_STAMPED_RAN=<the stamp>, so that a test can tell whether any of its code ran.
#include <nelk/version.h>

#include <cstdlib>

class NEntry;
class NView;

extern "C" __attribute__((visibility("default"))) const uint32 nelk_module_abi = KIT_STAMP;

namespace {

struct Mark {
    Mark() { setenv("KIT_STAMPED_RAN", KIT_STAMP_TEXT, 1); }
} mark;

} // namespace

extern "C" NView* create_module(NEntry*)
{
    return nullptr;
}
