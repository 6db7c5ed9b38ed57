// A module built as an author builds one (nelk_add_module), which puts nelk/module.h ahead of
// this source: its ABI stamp is that header's weak one. Its constructor leaves a mark in the
// environment, KIT_STAMPED_RAN, so that a test can tell whether any of its code ran.
#include <cstdlib>

namespace {

struct Mark {
    Mark() { setenv("KIT_STAMPED_RAN", "authored", 1); }
} mark;

} // namespace

NView* create_module(NEntry*)
{
    return nullptr;
}
