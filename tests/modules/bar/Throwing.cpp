// A module whose create_module throws.
#include <nelk/nelk.h>

#include <stdexcept>

extern "C" NView* create_module(NEntry*)
{
    throw std::runtime_error("this module cannot start");
}
