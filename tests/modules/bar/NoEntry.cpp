// An add-on without create_module: its entry point has another name.
#include <nelk/nelk.h>

extern "C" NView* make_module(NEntry*)
{
    return new NView(NRect(0, 0, 10, 10), "no entry", N_FOLLOW_LEFT | N_FOLLOW_TOP, 0);
}
