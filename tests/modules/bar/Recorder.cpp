// A module that writes its life into "<its file>.log", one line each: "create <address of the
// entry object> <its path>" from create_module, "view deleted" from its view's destructor and
// "unloaded" from a static object's destructor, which runs when the image is unloaded.
#include "Fixture.h"

#include <cstdio>

namespace {

char log_path[4200];

struct UnloadRecord {
    ~UnloadRecord()
    {
        if (log_path[0])
            fixture::AppendLine(log_path, "unloaded");
    }
};

UnloadRecord unload_record;

class RecorderView : public NView {
public:
    explicit RecorderView(const char* path)
        : NView(NRect(0, 0, 20, 10), path, N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }

    ~RecorderView() override { fixture::AppendLine(log_path, "view deleted"); }
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    char path[4096];
    if (!fixture::PathOf(entry, path, sizeof(path)))
        return nullptr;
    std::snprintf(log_path, sizeof(log_path), "%s.log", path);
    char line[4200];
    std::snprintf(line, sizeof(line), "create %p %s", static_cast<void*>(entry), path);
    fixture::AppendLine(log_path, line);
    return new RecorderView(path);
}
