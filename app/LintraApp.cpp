#include "app/LintraApp.h"

#include "app/ModuleLoading.h"
#include "bar/LintraWindow.h"

LintraApp::LintraApp()
    : NApplication("application/x-vnd.Nelk-Lintra")
{
}

void LintraApp::ReadyToRun()
{
    app_info info;
    FolderWalk walk;
    // NOTE: the window comes first, so that every failure below still leaves a whole bar
    // holding the thumb; and it is shown on every path.
    auto* window = new LintraWindow();
    try {
        if (GetAppInfo(&info) == N_OK)
            LoadModules(window, &info.ref, &walk);
    } catch (...) {
        // Whatever ended the walk (a frame that could not be made), the bar shows what it has.
    }
    window->Show();
}
