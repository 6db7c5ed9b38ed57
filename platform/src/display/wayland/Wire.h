// The Wayland connection, and everything said and heard on it.
//
// Every request the backend sends to the compositor, and every listener that libwayland calls
// for an event, is in Wire.cpp, so that one file tells the whole conversation, but for the
// pixels' part (a window's pool, buffers and commits), which is in WireBuffers.cpp. The caller
// holds the backend's lock for every call into the wire: window threads for their requests,
// the reader for Dispatch, whose listeners run on the reader's thread and report what the
// backend must act on through the Listener below. The reader alone reads events; a window
// thread only sends and flushes, which libwayland guards with its own lock.
//
// A window's pixels go through one shared-memory pool of two buffers of its size at its scale:
// the window's place and size are logical pixels, its buffers device pixels, scale x scale of
// them to a logical pixel, and each commit of a buffer of another scale says it
// (set_buffer_scale). Points and areas that the wire reports are the buffers' device pixels. The
// compositor reads the buffer it shows until another is committed, so each present copies
// into the other one: the area presented, and what that buffer lacks of the presents that
// went into the first. A resize keeps the pool while the new size fits in its halves.
//
// NOTE: each commit attaches a wl_buffer made for it and destroys it right after, so that the
// compositor has no buffer of ours to release: a release is an event, and the reader would
// wake for it after every present (twice a second with a clock ticking, where X11 wakes once).
// The protocol lets a client destroy a buffer the compositor holds as long as the memory
// behind it is not written again while it is shown, which the two halves of the pool see to.
// Compositors let go of a buffer once a later commit is applied (sway 1.7 with wlroots
// 0.15 sends the release some 0.2 ms after the next commit), and the next write to that half
// comes only with the present after the next one. The destroyed buffer's delete_id is queued
// by the compositor and comes with its next event.
//
// NOTE: a compositor that stops reading fills the socket, and libwayland's own buffer behind
// it is small and fixed: a request that does not fit there is a fatal error of the connection.
// So once a flush finds the socket full, the wire is stalled and sends nothing: each window
// keeps only what it wants to be (shown or not, its place and size, the area presented), and
// the reader brings the compositor up to date once the socket has drained (Drain). Only the
// replies that the compositor's own events call for (binding an output or a seat that came)
// are sent meanwhile; a compositor that sends is reading.
#pragma once

#include "display/backend.h"
#include "display/wayland/MainScreen.h"
#include "display/wayland/WindowPolicy.h"
#include "support/Say.h"

#include <memory>
#include <optional>
#include <vector>

struct wl_buffer;
struct wl_display;
struct wl_shm_pool;
struct wl_surface;
struct xdg_popup;
struct xdg_surface;
struct zwlr_layer_surface_v1;

namespace nelk::display::wayland {

class Wire;

// What the wire hears that the backend acts on: called from Dispatch, on the reader's thread.
class Listener {
public:
    // An output said done, came or went.
    virtual void OutputsChanged() = 0;
    // Points are in the device pixels of the native window's buffers, held to its surface.
    virtual void Pointer(
        uint64 token, PointerKind kind, NPoint where, uint32 buttons, uint32 button)
        = 0;
    // The wheel, in steps, once for each frame of the pointer's events that turned it.
    virtual void Wheel(uint64 token, NPoint where, float dx, float dy) = 0;
    // The compositor closed the window's surface while its output stayed the main one.
    virtual void Closed(uint64 token) = 0;
    // A present that had to wait for a stalled wire, or the whole window once its surface was
    // made again, can be made now.
    virtual void Exposed(uint64 token, PixelRect area) = 0;
    // The compositor answered the Ask of that mark.
    virtual void Answered(uint64 mark) = 0;

protected:
    ~Listener() = default;
};

struct WindowImage;
struct ClosedCheck;

// Watches the first commit of a buffer that the wire makes, once: Committing comes just
// before the commit request, Committed just after it. The start-up benchmark's trace is one
// (StartupTrace.h); production code watches nothing.
class CommitWatch {
public:
    virtual void Committing(wl_display* display, wl_surface* surface) = 0;
    virtual void Committed(wl_display* display) = 0;

protected:
    ~CommitWatch() = default;
};

// One of a window's two buffers, in its pool: length bytes from offset, width x height.
struct Slot {
    bool placed = false;
    size_t offset = 0;
    size_t length = 0;
    int32 width = 0;
    int32 height = 0;
    PixelRect lacks; // what was presented into the other buffer since this one was written
};

// What a window is on the wire. Its position and size are the native window's, in the
// screen's logical pixels, as the kit last set them.
struct WindowImage {
    Wire* wire = nullptr;
    uint64 token = 0;
    WindowPolicy policy;
    int32 x = 0;
    int32 y = 0;
    int32 width = 1;
    int32 height = 1;
    // The scale of the surface last presented: its buffers are width x height times it.
    int32 scale = 1;

    // The surface and its role exist while the window is shown and an output is there: a
    // layer surface, or a popup of its parent's layer surface, made at the place and size
    // that the window had then (made_x ... made_height).
    bool shown = false;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    WindowImage* parent = nullptr; // a popup's; null once the parent is destroyed
    xdg_surface* xdg = nullptr;
    xdg_popup* popup = nullptr;
    int32 made_x = 0;
    int32 made_y = 0;
    int32 made_width = 0;
    int32 made_height = 0;
    uint32 output = 0; // the global name of the output it was made for; 0: the compositor's choice
    uint32 generation = 0; // counts the surfaces made
    bool configured = false; // the first configure came: buffers may be attached
    bool closed = false; // the compositor closed the layer surface
    // What the compositor was last told, so that only changes are sent.
    int32 sent_width = 0;
    int32 sent_height = 0;
    std::optional<Margins> sent_margins;
    // Resized: the new size is sent with the first present of that size.
    bool size_pending = false;
    uint32 configure_serial = 0; // the newest configure, not acked yet
    // What waits for a stalled wire to drain: the window changed, it was made again on the
    // main output, or it was closed and the check of why is still to be sent.
    bool behind = false;
    bool rehome = false;
    bool closed_unchecked = false;

    // The pool and its two buffers, made at the first present of the window and again, half
    // as large again as needed, when a buffer of a new size does not fit in a half.
    uint8* memory = nullptr;
    size_t memory_size = 0;
    wl_shm_pool* pool = nullptr;
    bool refused = false; // no shared memory could be had: said once
    Slot slots[2];
    int front = -1; // the buffer written last; committed or waiting to be
    bool front_committed = false;
    std::vector<PixelRect> front_damage; // what it changed of the buffer shown before
    int32 committed_width = 0; // the buffer last committed on this surface
    int32 committed_height = 0;
    int32 committed_scale = 1; // the buffer scale the surface was last told
    PixelRect deferred; // presented while the wire was stalled

    WindowImage() = default;
    WindowImage(const WindowImage&) = delete;
    WindowImage& operator=(const WindowImage&) = delete;
};

class Wire {
public:
    // Connects and learns the compositor's globals and outputs (two round trips, each within
    // a bound). Null when no compositor answers, or when one does but does not answer in
    // time or lacks what the kit needs (wl_compositor, wl_shm, zwlr_layer_shell_v1): that
    // refusal goes to stderr in one line.
    static std::unique_ptr<Wire> Connect(const char* name);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    void SetListener(Listener* listener) { this->listener = listener; }
    void WatchFirstCommit(CommitWatch* watch) { commit_watch = watch; }

    // Reading, for the reader only (libwayland's prepare_read protocol).
    int Fd() const;
    // False while events wait in the queue: Dispatch them first.
    bool PrepareRead();
    void CancelRead();
    // Each false once the connection is lost.
    bool ReadEvents();
    bool Dispatch();
    // Again: the socket is full (the reader must send the rest); Stalled: it was full already,
    // and nothing was tried.
    enum class Flushed { All, Again, Stalled, Lost };
    // Any thread: sends what is buffered.
    Flushed Flush();
    // The reader's flush: once the socket takes everything after a stall, sends what the
    // windows came to want meanwhile.
    Flushed Drain();
    bool IsLost() const;
    // A round trip within the bound, for when no reader runs. False when it did not come.
    bool RoundTrip(int timeout_ms);
    // Asks the compositor for an answer once it has handled every request before; the
    // listener hears Answered(mark). False while the wire is stalled.
    bool Ask(uint64 mark);

    // The outputs' areas in the compositor's order, none for an output that has not said all.
    std::vector<std::optional<OutputArea>> OutputAreas() const;
    // The scale windows draw at on the main output; 1 where the compositor cannot be told a
    // buffer's scale (wl_compositor before version 3).
    Scale MainScale() const;
    // The output that surfaces are placed on, and its frame; shown windows are placed
    // against it at their next commit (Move places them now). True when it is another output
    // than before: then Rehome each window.
    bool SetMainOutput(std::optional<size_t> index, NRect frame);
    // A shown window whose surface is on another output than the main one, or that has no
    // surface, gets a new one on the main output, and is asked to present all of itself.
    void Rehome(WindowImage& image);

    // parent: a popup's (Role::Popup), which must outlive it.
    std::unique_ptr<WindowImage> CreateWindow(
        const WindowSpec& spec, const WindowPolicy& policy, WindowImage* parent = nullptr);
    // The window goes: at once, or once a stalled wire drains.
    void Destroy(std::unique_ptr<WindowImage> image);
    // Gives the window its surface and role; it shows from its first present after the
    // compositor's first configure. With no output at all, it waits for one.
    void Show(WindowImage& image);
    // Takes its surface and role away.
    void Hide(WindowImage& image);
    void Move(WindowImage& image, int32 x, int32 y);
    void Resize(WindowImage& image, int32 width, int32 height);
    // Each area copied and damaged apart, in one commit. The surface's scale is whole (the
    // backend's MainScreenScale is), and its size the window's times it.
    void Present(WindowImage& image, const Surface& surface, const std::vector<PixelRect>& areas);

    // What the wire has done so far, for tests and benchmarks.
    struct Counts {
        uint64 pools = 0; // shared-memory pools made
        uint64 stalls = 0; // flushes that found the socket full
        uint64 damaged_pixels = 0; // pixels of the damage committed
        uint64 commits = 0; // commits of a buffer
    };
    Counts Done() const { return counts; }

private:
    struct Output;
    struct Seat;
    struct Globals;
    friend struct Callbacks;
    friend struct SeatCallbacks;
    friend struct SeatListeners;

    Wire() = default;
    // Attaches what waits, sends what changed of the size and margins, commits.
    void Commit(WindowImage& image);
    // The slot at the image's size, in its half of the pool, a new pool made when the half is
    // too small; false when no memory could be had (said once).
    bool PlaceSlot(WindowImage& image, int index);
    // A pool of two halves of at least that many bytes; null, or why not.
    const char* MakePool(WindowImage& image, size_t half);
    void DropPool(WindowImage& image);
    // Whether a request for the window must wait for the stalled wire to drain; it is then
    // marked behind.
    bool Waits(WindowImage& image);
    void CatchUp(WindowImage& image);
    void CheckClosed(WindowImage& image);
    void Drop(WindowImage& image);
    void ForgetFocus(const WindowImage& image);
    void MakeSurface(WindowImage& image);
    void MakePopup(WindowImage& image);
    void DropSurface(WindowImage& image);
    // A popup is placed once, when it is made: at a new place or size it is made again and
    // asked to present all of itself.
    void PlacePopup(WindowImage& image);
    // Once the compositor has said all it said with a layer surface's closed event.
    void Settle(ClosedCheck& check);

    wl_display* display = nullptr;
    std::unique_ptr<Globals> globals;
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<std::unique_ptr<Seat>> seats;
    Output* main_output = nullptr;
    uint32 main_name = 0; // the main output's global name, kept when it goes
    NRect screen;
    std::vector<std::unique_ptr<ClosedCheck>> closed_checks;
    struct Question;
    std::vector<std::unique_ptr<Question>> questions;
    Listener* listener = nullptr;
    CommitWatch* commit_watch = nullptr;
    std::vector<WindowImage*> images;
    std::vector<std::unique_ptr<WindowImage>> doomed; // destroyed while stalled
    bool stalled = false;
    Counts counts;
};

// The program's short name (support/ProgramName.h) is the layer surfaces' namespace; Say
// writes the backend's lines on stderr.
using nelk::detail::ProgramName;
using nelk::detail::Say;

} // namespace nelk::display::wayland
