// A module with a worker thread that posts to its view through a messenger as fast as it
// can, to a view that takes a while over each message, and joins that thread in its view's
// destructor. Its log says "create", "flooding" once the worker has tried 200000 posts,
// "refused" the first time a post is refused because the queue is full, "view deleted" and
// "unloaded".
#include "Fixture.h"

#include <atomic>
#include <thread>

namespace {

fixture::LifeLog life;

constexpr uint32 PING = 'ping';

class FlooderView : public NView {
public:
    FlooderView()
        : NView(NRect(0, 0, 20, 10), "flooder", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }

    ~FlooderView() override
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        life.Write("view deleted");
    }

    void AttachedToWindow() override
    {
        if (!worker.joinable())
            worker = std::thread([this, target = NMessenger(this)] { Work(target); });
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != PING) {
            NView::MessageReceived(message);
            return;
        }
        // Some work for each message, slower than posting one.
        for (int32 i = 0; i < 20000; i++)
            work.fetch_add(1, std::memory_order_relaxed);
    }

private:
    void Work(NMessenger target)
    {
        bool told = false;
        for (int32 tries = 1; !stop; tries++) {
            status_t status = target.SendMessage(PING);
            if (status == N_BAD_HANDLER)
                return;
            if (status != N_OK && !told) {
                life.Write("refused");
                told = true;
            }
            if (tries == 200000)
                life.Write("flooding");
        }
    }

    std::atomic<int32> work { 0 };
    std::atomic<bool> stop { false };
    std::thread worker;
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    if (!life.Start(entry, "create"))
        return nullptr;
    return new FlooderView();
}
