// Finding and loading the modules.
//
// Modules are add-ons in the folder "modules" beside the executable (links followed). Every
// entry of that folder is tried, in the order the kit enumerates it, on the application's
// thread before the bar is shown. A module exports, with C linkage,
//
//     NView* create_module(NEntry* entry);
//
// which gets its own entry in the folder (links followed; the object is lent for the call
// and pointed at the next entry afterwards) and returns a new view at the size it wants, or
// null to decline. From a non-null return on, the bar owns the view and the image. Each
// failure skips its own entry, or the rest of the walk; the bar itself reports none, and
// only the kit's diagnostics (NELK_DEBUG=1, nelk/debug.h) tell them.
#pragma once

#include <nelk/nelk.h>

class LintraWindow;
class ModuleView;

// The add-on entry point's type.
typedef NView* (*create_module_function)(NEntry* entry);

// Loads the add-on at entry and wraps its view in a frame; null when the entry is no
// add-on, exports no create_module, or create_module declines or throws. The image is
// unloaded again in every case that returns null. reason, when given, gets N_OK or why not:
// the loader's status (nelk/image.h), N_MISSING_SYMBOL without create_module, N_DECLINED
// when create_module made no view, threw, or returned a view already in use.
ModuleView* LoadModule(NEntry* entry, status_t* reason = nullptr);

// The walk's objects. The caller makes them before the bar window and keeps them until the
// window is shown; they end in the reverse order of these fields.
struct FolderWalk {
    NEntry executable_entry;
    NEntry entry; // one object for the whole walk, lent to every create_module
    NDirectory executable_folder;
    NDirectory module_folder;
};

// Opens (or makes) the module folder beside the executable that executable names and hands
// the window a frame for every module in it, each at once, before the next entry is read.
void LoadModules(LintraWindow* window, const entry_ref* executable, FolderWalk* walk);
