// A module that declines: create_module returns null.
#include <nelk/nelk.h>

extern "C" NView* create_module(NEntry*)
{
    return nullptr;
}
