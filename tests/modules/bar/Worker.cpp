// A module with a worker thread that takes its window's lock to resize its view, over and
// over, and joins that thread in its view's destructor. Its log says "create", "working" once
// the worker has resized the view, "view deleted" and "unloaded".
#include "Fixture.h"

namespace {

fixture::LifeLog life;

class WorkerView : public fixture::ThreadedView {
public:
    WorkerView()
        : ThreadedView("worker", N_WILL_DRAW | N_FRAME_EVENTS)
    {
    }

    ~WorkerView() override
    {
        Stop();
        life.Write("view deleted");
    }

private:
    void Work() override
    {
        for (int32 round = 0; !Stopping(); round++) {
            // The lock of a window that is closing is refused: the view is left alone then.
            NWindow* window = Window();
            if (!window || !window->Lock()) {
                std::this_thread::yield();
                continue;
            }
            ResizeTo(20 + float(round % 2), 10);
            window->Unlock();
            if (round == 10)
                life.Write("working");
        }
    }
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    if (!life.Start(entry, "create"))
        return nullptr;
    return new WorkerView();
}
