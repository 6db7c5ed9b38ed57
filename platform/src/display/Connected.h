// What the two displays on a connection, X11 and Wayland, share: one lock over the wire and
// the table of windows, the reader thread, and the one path that a window thread's request
// takes.
//
// A request runs under the lock on the window's image, if the window still exists; then the
// backend sends what it asked (Send) and says whether the reader must be woken, which is done
// once the lock is let go. The reader never calls view code and never takes a looper lock;
// neither does anything here. The backend's destructor calls Shut before its wire goes.
#pragma once

#include "display/Reader.h"
#include "display/backend.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace nelk::display {

template <typename Image> class ConnectedBackend : public Backend {
public:
    void DestroyWindow(WindowHandle handle) final
    {
        bool poke;
        {
            std::lock_guard lock(mutex);
            auto found = windows.find(handle);
            if (found == windows.end())
                return;
            Forget(std::move(found->second.image));
            windows.erase(found);
            poke = Send();
        }
        if (poke)
            reader.Poke();
    }

protected:
    struct Window {
        uint64 token = 0;
        std::unique_ptr<Image> image;
    };

    // Runs the request on the window's image, if the window still exists; then sends, unless
    // the window holds its requests both before and after (Holds).
    template <typename Request> void WithWindow(WindowHandle handle, Request request)
    {
        bool poke = false;
        {
            std::lock_guard lock(mutex);
            auto found = windows.find(handle);
            if (found == windows.end())
                return;
            Image& image = *found->second.image;
            bool held = Holds(image);
            request(image);
            if (!held || !Holds(image))
                poke = Send();
        }
        if (poke)
            reader.Poke();
    }

    // With the lock held: sends what was asked; true when the reader must be woken (it has
    // something to read or to send, or the connection is lost).
    virtual bool Send() = 0;
    // Whether what is asked of the window may wait in the wire's buffer for a later send.
    virtual bool Holds(const Image&) const { return false; }
    // With the lock held: the window goes from the wire.
    virtual void Forget(std::unique_ptr<Image> image) = 0;

    // For the destructor: ends the reader, then takes every window from the wire.
    void Shut()
    {
        reader.Stop();
        std::lock_guard lock(mutex);
        for (auto& [handle, window] : windows)
            Forget(std::move(window.image));
        windows.clear();
    }

    // Sync's marks: a backend's Sync takes the next mark (under the lock) once the answer it
    // asked for is on its way to the reader; the reader says it reached a mark once it has
    // delivered everything it was handed before the answer.
    void ReachSync(uint64 mark)
    {
        std::lock_guard lock(sync_mutex);
        sync_reached = std::max(sync_reached, mark);
        sync_changed.notify_all();
    }
    bool WaitForSync(uint64 mark, int timeout_ms)
    {
        std::unique_lock lock(sync_mutex);
        return sync_changed.wait_for(
            lock, std::chrono::milliseconds(timeout_ms), [&] { return sync_reached >= mark; });
    }

    std::mutex mutex; // guards the wire, the windows, sync_asked and what the backend says
    std::unordered_map<WindowHandle, Window> windows;
    Reader reader;
    uint64 sync_asked = 0;

private:
    std::mutex sync_mutex;
    std::condition_variable sync_changed;
    uint64 sync_reached = 0;
};

} // namespace nelk::display
