// Add-on images: shared objects loaded at run time.
//
// load_add_on takes the absolute path of a regular file (links followed), binds every symbol
// at load and keeps the image's symbols to itself. It returns an image id of 0 or more, or -1
// for every failure. The path is opened once, without waiting, and everything else goes
// through that descriptor: a FIFO or a device is refused without being read, a path swapped
// for something else after the open changes nothing, and a file that is no ELF shared object
// for this process, whose segments do not lie inside it (a copy cut short), or whose dynamic
// tables lie (a hash table, the symbols, their versions or the strings outside the loaded
// segments, an index past its table, a chain that never ends) is refused before anything of
// it is mapped: the dynamic loader would crash on it, or walk the chain for good.
//
// The dynamic loader is given the descriptor's name, /proc/<pid>/fd/<n>, which stays open
// while the image is loaded; without /proc, no add-on loads. $ORIGIN in an add-on's run path
// therefore names that folder under /proc, not the add-on's own. The same file loaded twice
// is one image under two ids, unloaded with the last of them. The functions are safe to call
// from any thread.
#pragma once

#include <nelk/status.h>

inline constexpr int32 N_SYMBOL_TYPE_DATA = 1;
inline constexpr int32 N_SYMBOL_TYPE_TEXT = 2;
inline constexpr int32 N_SYMBOL_TYPE_ANY = 5;

NELK_API image_id load_add_on(const char* path);
// The same, with the reason for a -1 in reason (N_OK for an image): N_BAD_VALUE for a path that
// is not absolute, N_ENTRY_NOT_FOUND, N_NOT_ALLOWED, N_IS_A_DIRECTORY, N_NOT_AN_ADD_ON for
// anything but a whole, undamaged shared object for this process, N_ABI_MISMATCH for an add-on
// stamped with another ABI version (nelk/module.h; an add-on without a stamp loads), N_LOAD_FAILED
// when the dynamic loader refuses it (a library or a symbol it needs is missing),
// N_NOT_SUPPORTED without /proc. With NELK_DEBUG=1 each refusal is also reported in words
// (nelk/debug.h). reason may be null.
NELK_API image_id load_add_on(const char* path, status_t* reason);
// N_BAD_IMAGE_ID for an id that names no loaded image. An image whose code holds the class of
// a looper that still runs (a module that did not stop a looper of its own) loses its id but
// stays mapped until the process ends, so that the looper's thread never runs into code that
// is gone.
NELK_API status_t unload_add_on(image_id image);
// Looks up a symbol defined by the image itself, not by the libraries it links against.
// N_MISSING_SYMBOL when it has no symbol of that name and kind (code, data or any), reported
// with NELK_DEBUG=1; N_BAD_VALUE for any other type.
NELK_API status_t get_image_symbol(image_id image, const char* name, int32 type, void** address);
