// A module with a worker thread that posts to its view through a messenger as fast as it
// can, to a view that takes a while over each message, and joins that thread in its view's
// destructor. Loaded from a file whose name holds "slow", its view takes 4 ms over each
// message, so that a full queue holds four seconds of work; from one whose name holds
// "large", each message carries a megabyte. Its log says "create", "flooding" once the worker
// has tried 200000 posts, "refused" the first time a post is refused because the queue is
// full (and for megabyte messages "refused within 64 MiB" when that came within 64 posts),
// "handling" once its view has handled ten messages (in a batch that held the queue then),
// "view deleted" and "unloaded".
#include "Fixture.h"

#include <chrono>
#include <cstring>
#include <string>

namespace {

fixture::LifeLog life;

constexpr uint32 PING = 'ping';

class FlooderView : public fixture::ThreadedView {
public:
    FlooderView(bool slow, bool large)
        : ThreadedView("flooder", N_WILL_DRAW)
        , slow(slow)
        , large(large)
    {
    }

    ~FlooderView() override
    {
        Stop();
        life.Write("view deleted");
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != PING) {
            NView::MessageReceived(message);
            return;
        }
        // Some work for each message, slower than posting one.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
        do {
            for (int32 i = 0; i < 20000; i++)
                work.fetch_add(1, std::memory_order_relaxed);
        } while (slow && std::chrono::steady_clock::now() < until);
        if (++handled == 10)
            life.Write("handling");
    }

private:
    void Work() override
    {
        NMessenger target(this);
        NMessage ping(PING);
        if (large)
            ping.AddString("megabyte", std::string(1 << 20, 'm').c_str());
        bool told = false;
        for (int32 tries = 1; !Stopping(); tries++) {
            status_t status = target.SendMessage(&ping);
            if (status == N_BAD_HANDLER)
                return;
            if (status != N_OK && !told) {
                life.Write("refused");
                if (large && tries <= 64)
                    life.Write("refused within 64 MiB");
                told = true;
            }
            if (tries == 200000)
                life.Write("flooding");
        }
    }

    std::atomic<int32> work { 0 };
    const bool slow;
    const bool large;
    int32 handled = 0;
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    if (!life.Start(entry, "create"))
        return nullptr;
    const char* name = std::strrchr(life.path, '/');
    name = name ? name : life.path;
    return new FlooderView(std::strstr(name, "slow") != nullptr, std::strstr(name, "large"));
}
