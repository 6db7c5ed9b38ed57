// The X connection and every request the backend sends on it.
//
// Everything the backend says to the server is in Wire.cpp, so that one file tells the whole
// conversation, but for the reading of the user's scale (WireScale.cpp). Requests may come
// from any thread: window threads present and move their windows, the reader asks for the
// screen layout. The caller holds the backend's lock for every request, so a multi-request
// operation (a chunked put-image, a window's hints) is never interleaved with another. Events
// are taken only by the reader, with NextEvent, and without that lock: libxcb keeps its own.
//
// NOTE: libxcb reads events into its queue whenever it waits on the socket, also inside a
// flush or a reply wait on a window thread. The reader sleeps in poll() on the socket and
// would not see such an event, so after its requests a window thread takes what libxcb has
// queued (NextQueuedEvent) and hands it to the reader (see X11Backend::HandOver).
#pragma once

#include "display/backend.h"
#include "display/x11/MainScreen.h"
#include "display/x11/WindowPolicy.h"
#include "display/x11/WorkArea.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nelk::display::x11 {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// A shared-memory image of one window's size, attached to the server.
struct ShmImage;

// How far a window manager's frame reaches past a window on each side (_NET_FRAME_EXTENTS).
struct FrameExtents {
    int32 left = 0;
    int32 right = 0;
    int32 top = 0;
    int32 bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

enum class Readoption { None, Withdrawing };

// What a window needs from the wire besides its id. Its position and size are what the kit
// asked for, held to the server's 16-bit ranges; placed is where the window manager put it.
struct WindowImage {
    xcb_window_t window = XCB_NONE;
    xcb_gcontext_t gc = XCB_NONE;
    int32 x = 0;
    int32 y = 0;
    int32 width = 0;
    int32 height = 0;
    bool fixed_size = false; // the window manager is asked to keep its size
    bool mapped = false;
    bool seen_mapped = false; // the server has said it is mapped since the kit mapped it
    int maps_again = 0; // map requests sent again that no manager had answered
    // What the window manager is asked (WindowPolicy.h), and for which window type.
    WindowPolicy policy;
    int32 type = 0;
    uint32 flags = 0;
    uint32 workspaces = 0;
    std::string title;
    // Where the window's own pixels are on the root, as the server last said, and the frame
    // around them; the parent is the root until a window manager reparents it.
    PixelRect placed;
    FrameExtents extents;
    int32 border = 0; // an X border that the window manager gave the window
    xcb_window_t parent = XCB_NONE;
    // The last request that placed or sized the window, and how often the kit has asked again
    // since the kit last moved it: a window manager that will not have it where it is asked
    // is asked a few times, not for ever.
    uint32 last_configure = 0;
    int asked_again = 0;
    int frame_changes = 0; // since the last map: each starts the asks again, a few times
    // A window that changes kind for a new window manager, withdrawn and waiting for the old
    // one to let it go, to be mapped again.
    Readoption readoption = Readoption::None;
    // The first exposure after a map, and the request that first showed the whole window
    // since that map (0: none yet): an exposure the server made before that request came is
    // covered by it.
    bool awaiting_exposure = false;
    uint32 shown_whole = 0;
    uint32 last_put = 0; // the request that put the latest pixels
    std::unique_ptr<ShmImage> shm;

    // Where the server is asked to put the window for its own pixels to be at (x, y): a
    // frame's or a border's top-left corner is placed there.
    int32 AskedX() const { return x - extents.left - border; }
    int32 AskedY() const { return y - extents.top - border; }

    WindowImage();
    WindowImage(WindowImage&&);
    WindowImage& operator=(WindowImage&&);
    ~WindowImage();
};

struct ScreenLayout {
    std::vector<MonitorArea> monitors; // empty without RandR 1.5
    std::vector<OutputArea> outputs;
    int32 root_width = 0;
    int32 root_height = 0;
};

// A look at the screen under way: its last requests are sent and their replies not read yet.
struct ScreenQuery {
    ScreenLayout layout; // the root's size already, and the outputs once the replies are read
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources;
    Reply<xcb_randr_get_output_primary_reply_t> primary;
    std::vector<xcb_randr_get_crtc_info_cookie_t> crtcs;
    xcb_randr_get_monitors_cookie_t monitors = {}; // 0: not asked
};

class Wire {
public:
    // Connects, learns the server's formats and interns the atoms. Null when no server
    // answers, when its set-up does not hold what it announces, or when it has no 24-bit
    // true-colour visual in a pixel format the wire can write in requests it accepts.
    static std::unique_ptr<Wire> Connect(const char* display_name);
    ~Wire();

    int Fd() const;
    // Whether the connection is lost: the server went away or sent what cannot be used.
    bool HasError() const;
    // The next event or error the server sent, or null when none is waiting.
    Reply<xcb_generic_event_t> NextEvent();
    // The next event that libxcb has already read, without reading the socket.
    Reply<xcb_generic_event_t> NextQueuedEvent();

    // The screen as the server describes it now. AskScreen sends the requests, which takes a
    // round trip for the list of CRTCs (two when it is not the first look), and ReadScreen
    // reads the replies to the last of them: the caller can work between the two while the
    // server answers.
    ScreenQuery AskScreen();
    ScreenLayout ReadScreen(ScreenQuery query);
    // Whether the event says that the screen's size or its monitors changed.
    bool IsScreenChange(const xcb_generic_event_t* event) const;
    bool IsDeleteRequest(const xcb_client_message_event_t* event) const;

    // One program of a kind on a display: a selection named after the program's signature,
    // owned by a window of its own that is never mapped and says the program's process id and
    // host. The server gives the selection up when the connection closes, however the
    // program ended. ClaimSelection takes it unless another client owns it, under a grab of
    // the server, so that of two programs that start together one wins; true when it is ours
    // now, false when another's window, which goes to owner, has it.
    bool ClaimSelection(const char* name, xcb_window_t* owner);
    // The window that owns the selection now, or XCB_NONE.
    xcb_window_t SelectionOwner(const char* name);
    // The process id and host that a window says it belongs to; false when it says none.
    bool OwnerProcess(xcb_window_t window, uint32* pid, std::string* host);

    // The root window's RESOURCE_MANAGER, where desktops say Xft.dpi (x11/Scale.h): asked
    // with the first look at the screen and read with it. Empty when there is none.
    xcb_get_property_cookie_t AskResources();
    std::string ReadResources(xcb_get_property_cookie_t cookie);

    WindowImage CreateWindow(const WindowSpec& spec);
    // Maps the window and places it again at its position: some window managers ignore the
    // position a window had before it was mapped.
    void Map(WindowImage& image);
    void Unmap(const WindowImage& image);
    void Move(WindowImage& image, int32 x, int32 y);
    void Resize(WindowImage& image, int32 width, int32 height);
    void Present(WindowImage& image, const Surface& surface, PixelRect area);
    void Destroy(WindowImage& image);
    void Flush();
    // A request whose answer comes once the server has handled every request before it, and
    // the wait for that answer (which any thread may make without the backend's lock).
    xcb_get_input_focus_cookie_t AskAnswer();
    bool ReadAnswer(xcb_get_input_focus_cookie_t cookie);

    // The desktop around the kit's windows (WireDesktop.cpp): the window manager, the panels'
    // struts and the work area, and what the window manager did with each window.
    struct Desktop {
        Manager manager = Manager::None;
        std::vector<Strut> struts; // of windows that are not the kit's
        std::optional<PixelRect> workarea; // of the current desktop
        int32 root_width = 0;
        int32 root_height = 0;
        bool operator==(const Desktop&) const = default;
    };
    // Takes three round trips; from now on a window with a strut tells when it changes.
    Desktop ReadDesktop(std::span<const xcb_window_t> own);
    // What an event says of the desktop, as a set of these: a change of the window manager, of
    // the struts or the work area, of where the window manager put or framed a window (which:
    // the kit's own when it is one of them), a window mapped over the kit's (managed or not),
    // or a managed one moved or restacked. 0 for an event that says none of it.
    enum : uint32 {
        manager_changed = 1,
        work_area_changed = 2,
        placement_changed = 4,
        mapped_over = 8,
        mapped_unmanaged = 16, // an override-redirect window
        restacked = 32,
    };
    uint32 DesktopChange(const xcb_generic_event_t* event, xcb_window_t* which) const;
    // Reads where the window is and how it is framed (a round trip when a window manager has
    // reparented it); true when the kit asks again to have it where it wants it.
    bool FollowPlacement(WindowImage& image, const xcb_generic_event_t* event);
    // The window manager the last ReadDesktop found.
    Manager CurrentManager() const { return manager; }
    // Stacks the window over its siblings again, as far as the window manager lets it.
    void Raise(WindowImage& image);
    // Maps the window again with its hints written anew, and asks for its place.
    void MapAgain(WindowImage& image);
    // A new window manager: the window's hints again, for that manager; a mapped window whose
    // kind changes is mapped again, so that the new manager takes it as such.
    void Readopt(WindowImage& image, Manager manager);

    // What the wire has sent so far, for tests and benchmarks.
    struct Counts {
        uint64 presents = 0;
        uint64 pixels = 0; // put by put-image or from shared memory
    };
    Counts Done() const { return counts; }

private:
    Wire() = default;

    // A put-image's piece of an area: at most this many columns and rows.
    struct Chunk {
        int32 columns = 0; // 0: not even one pixel fits in a request
        int32 rows = 0;
    };

    // Null when the server can be used, else why not, in words.
    const char* Setup(int screen_number);
    // Setup's choice of the visual and the layout of its pixels in an image.
    const char* ChooseVisual(const xcb_setup_t* setup);
    // Closes the connection as lost, for a server that says what cannot be used (the reason
    // goes to stderr): HasError holds from now on and the reader wakes to report it.
    void Break(const char* reason);
    void SetHints(xcb_window_t window, const char* title, const WindowPolicy& policy);
    void SetDesktopHints(xcb_window_t window, const WindowPolicy& policy);
    void AskDesktopAtoms();
    bool TakeDesktopAtoms();
    void Withdraw(WindowImage& image);
    // WM_STATE's state, if the window has one.
    std::optional<uint32> WindowState(xcb_window_t window);
    // Tells a mapped window's manager its _NET_WM_STATE and layer again (client messages).
    void SendStates(const WindowImage& image);
    void SetSizeHints(const WindowImage& image);
    bool PresentShared(WindowImage& image, const Surface& surface, PixelRect area);
    void PutImage(WindowImage& image, const Surface& surface, PixelRect area);
    uint32 RowBytes(int32 columns) const;
    Chunk ChunkOf(PixelRect area) const;
    void ConvertRow(const uint32* source, int32 count, uint8* destination) const;

    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_visualid_t visual = 0;
    xcb_colormap_t colormap = XCB_NONE; // only when the visual is not the root's
    uint8 depth = 24;

    // The server's pixel format at that depth.
    uint8 bits_per_pixel = 32;
    uint8 scanline_pad = 32;
    bool lsb_first = true;
    bool native_format = true; // 32 bits, LSB first: the surface's pixels go out as they are

    uint8 randr_event_base = 0;
    // Asked during the set-up for the first look at the screen; 0 once used.
    xcb_randr_get_screen_resources_current_cookie_t first_resources = {};
    xcb_randr_get_output_primary_cookie_t first_primary = {};
    xcb_randr_get_monitors_cookie_t first_monitors = {};
    bool has_randr = false;
    bool has_monitors = false; // RandR 1.5
    bool has_shm = false; // MIT-SHM 1.2, which takes a file descriptor
    uint32 max_request_bytes = 0;
    std::atomic<bool> broken { false };

    struct Atoms;
    std::unique_ptr<Atoms> atoms;
    struct DesktopAtoms;
    struct DesktopAtomsDeleter {
        void operator()(DesktopAtoms* atoms) const;
    };
    std::unique_ptr<DesktopAtoms, DesktopAtomsDeleter> desktop_atoms;
    Manager manager = Manager::None; // the last ReadDesktop's
    std::vector<uint8> scratch; // converted rows for put-image
    Counts counts;
};

} // namespace nelk::display::x11
