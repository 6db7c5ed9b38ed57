// A module whose create_module stalls: it writes "entered" to its log, then waits until a
// file "<its file>.go" exists (or, when its name holds "forever", never returns). Then it
// gives a 20 x 10 view. Its log also says "view deleted" and "unloaded".
#include "Fixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

namespace {

fixture::LifeLog life;

class StalledView : public NView {
public:
    StalledView()
        : NView(NRect(0, 0, 20, 10), "stalled", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }
    ~StalledView() override { life.Write("view deleted"); }
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    if (!life.Start(entry, "entered"))
        return nullptr;
    std::string go = std::string(life.module) + ".go";
    bool forever = std::strstr(life.module, "forever") != nullptr;
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    for (;;) {
        struct stat info;
        if (!forever && stat(go.c_str(), &info) == 0)
            break;
        // Nothing wakes this: it only bounds each look for the file.
        never.wait_for(lock, std::chrono::milliseconds(5));
    }
    return new StalledView();
}
