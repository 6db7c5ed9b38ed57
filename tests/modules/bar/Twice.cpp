// A module that gives the same view every time its create_module is called, as a module
// reached through two links in the folder would. Its log says "create" for each call and
// "view deleted" when the one view goes.
#include "Fixture.h"

namespace {

fixture::LifeLog life;

class SharedView : public NView {
public:
    SharedView()
        : NView(NRect(0, 0, 20, 10), "shared", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }
    ~SharedView() override { life.Write("view deleted"); }
};

NView* shared_view = nullptr;

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    if (!life.Start(entry, "create"))
        return nullptr;
    if (!shared_view)
        shared_view = new SharedView();
    return shared_view;
}
