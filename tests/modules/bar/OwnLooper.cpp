// A module with a looper of its own. The looper's messages try to lock the bar's window and
// touch the view, so at close it may be waiting for the window's lock. A module whose file
// name holds "careless" never stops its looper; any other stops it in its view's destructor
// with NLooper::QuitAndWait, as a module must. Its log says "create", "looping" once the
// looper has touched the view, "looper deleted", "view deleted" and "unloaded".
#include "Fixture.h"

#include <atomic>

namespace {

fixture::LifeLog life;

class ModuleLooper : public NLooper {
public:
    explicit ModuleLooper(NView* view)
        : NLooper("module looper")
        , view(view)
    {
    }
    ~ModuleLooper() override { life.Write("looper deleted"); }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != 'poke') {
            NLooper::MessageReceived(message);
            return;
        }
        NWindow* window = view->Window();
        if (window && window->Lock()) {
            view->Invalidate();
            window->Unlock();
            if (++pokes == 10)
                life.Write("looping");
        }
        PostMessage('poke');
    }

    NView* view;
    int32 pokes = 0;
};

class LooperView : public NView {
public:
    explicit LooperView(bool careful)
        : NView(NRect(0, 0, 20, 10), "looper", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
        , careful(careful)
    {
        auto* looper = new ModuleLooper(this);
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
