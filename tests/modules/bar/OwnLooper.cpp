// A module with a looper of its own. A module whose file name holds "careless" never stops its
// looper, and that looper keeps running the module's code (it posts to itself) after the view
// is gone; it touches no view, since nothing tells it when the view is deleted. Any other
// module stops its looper in its view's destructor with NLooper::QuitAndWait, as a module
// must, and that looper's messages lock the bar's window and touch the view, so at close it
// may be waiting for the window's lock. Its log says "create", "looping" once the looper has
// run ten messages, "looper deleted", "view deleted" and "unloaded".
#include "Fixture.h"

#include <atomic>

namespace {

fixture::LifeLog life;

class ModuleLooper : public NLooper {
public:
    ModuleLooper(NView* view, bool careful)
        : NLooper("module looper")
        , view(view)
        , careful(careful)
    {
    }
    ~ModuleLooper() override { life.Write("looper deleted"); }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != 'poke') {
            NLooper::MessageReceived(message);
            return;
        }
        // The view stays alive while a careful looper runs: its destructor ends the looper.
        bool touched = !careful;
        if (NWindow* window = careful ? view->Window() : nullptr; window && window->Lock()) {
            view->Invalidate();
            window->Unlock();
            touched = true;
        }
        if (touched && ++pokes == 10)
            life.Write("looping");
        PostMessage('poke');
    }

    NView* view;
    bool careful;
    int32 pokes = 0;
};

class LooperView : public NView {
public:
    explicit LooperView(bool careful)
        : NView(NRect(0, 0, 20, 10), "looper", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
        , careful(careful)
    {
        auto* looper = new ModuleLooper(this, careful);
        looper_token = looper->Token();
        looper->Run();
        looper->PostMessage('poke');
    }

    ~LooperView() override
    {
        if (careful)
            NLooper::QuitAndWait(looper_token);
        life.Write("view deleted");
    }

    bool careful;
    uint64 looper_token = 0;
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    if (!life.Start(entry, "create"))
        return nullptr;
    return new LooperView(std::strstr(life.module, "careless") == nullptr);
}
