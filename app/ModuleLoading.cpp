#include "app/ModuleLoading.h"

#include "bar/LintraWindow.h"
#include "hosting/ModuleView.h"

namespace {

const char* const module_folder_name = "modules";

} // namespace

ModuleView* LoadModule(NEntry* entry, status_t* reason)
{
    status_t ignored;
    status_t& status = reason ? *reason : ignored;
    NPath path;
    if ((status = entry->GetPath(&path)) != N_OK)
        return nullptr;

    image_id image = load_add_on(path.Path(), &status);
    if (image == -1)
        return nullptr;

    void* symbol = nullptr;
    if ((status = get_image_symbol(image, "create_module", N_SYMBOL_TYPE_TEXT, &symbol)) != N_OK) {
        unload_add_on(image);
        return nullptr;
    }

    // NOTE: a module's exception ends in CallHook, which destroys it before the image that
    // holds its code is unloaded below.
    auto create_module = reinterpret_cast<create_module_function>(symbol);
    NView* view = nullptr;
    bool threw = !nelk::CallHook(
        [&] { view = create_module(entry); }, "create_module of the module %s", path.Path());
    // NOTE: a view that already has a parent or a window (the same view given twice, say)
    // cannot become the frame's child; taking it would mean deleting it twice. The module
    // counts as declining, and the view stays whose it was.
    if (view == nullptr || view->Parent() != nullptr || view->Window() != nullptr) {
        if (view)
            debug_report(
                "the module %s declined: its view is in another view or window", path.Path());
        else if (!threw)
            debug_report("the module %s declined: create_module made no view", path.Path());
        unload_add_on(image);
        status = N_DECLINED;
        return nullptr;
    }
    status = N_OK;
    return new ModuleView(view, image);
}

void LoadModules(LintraWindow* window, const entry_ref* executable, FolderWalk* walk)
{
    NEntry& executable_entry = walk->executable_entry;
    NEntry& entry = walk->entry;
    NDirectory& executable_folder = walk->executable_folder;
    NDirectory& module_folder = walk->module_folder;

    if (executable_entry.SetTo(executable, true) != N_OK)
        return;
    if (executable_entry.GetParent(&executable_folder) != N_OK)
        return;
    if (module_folder.SetTo(&executable_folder, module_folder_name) != N_OK
        && executable_folder.CreateDirectory(module_folder_name, &module_folder) != N_OK)
        return;

    module_folder.Rewind();
    while (module_folder.GetNextEntry(&entry, true) == N_OK) {
        if (ModuleView* frame = LoadModule(&entry))
            window->AddModule(frame);
    }
}
