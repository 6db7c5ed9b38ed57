/*
 * Stamps the first buffer commit and its frame callback into a file. Committing must run before
 * the commit, because a wl_surface.frame request takes effect with the next one.
 */
#include "display/wayland/StartupTrace.h"
#include "display/wayland/Protocols.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace nelk::display::wayland {

namespace {

class Trace final : public CommitWatch {
public:
    explicit Trace(const char* path)
        : path(path)
    {
    }

    void Committing(wl_display*, wl_surface* surface) override
    {
        // Static because libwayland keeps the listener's address, not a copy, until the callback
        // fires.
        static constexpr wl_callback_listener frame_listener
            = { [](void* data, wl_callback* callback, uint32) {
                  static_cast<Trace*>(data)->Write("frame");
                  wl_callback_destroy(callback);
              } };
        wl_callback_add_listener(wl_surface_frame(surface), &frame_listener, this);
    }

    void Committed(wl_display* display) override
    {
        wl_display_flush(display);
        Write("committed");
    }

private:
    void Write(const char* what)
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Opened and closed for each line, so a line is in the file even if the process is killed
        // later.
        if (FILE* file = std::fopen(path, "a")) {
            std::fprintf(
                file, "%s %lld\n", what, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            std::fclose(file);
        }
    }

    // Points into the environment and is not copied, so the variable must stay unchanged.
    const char* path;
};

} // namespace

CommitWatch* StartupTrace()
{
    const char* path = getenv("NELK_WAYLAND_TRACE");
    if (!path || !*path)
        return nullptr;
    static Trace* trace = new Trace(path);
    return trace;
}

} // namespace nelk::display::wayland
