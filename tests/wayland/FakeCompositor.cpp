/*
 * Runs a small Wayland server on a thread inside the test's process and keeps count of what its
 * clients do. The constructor listens on a socket in a new temporary folder, announces the globals
 * and starts the thread, on which libwayland then calls the bind functions and request tables.
 * While that thread runs, protocol objects belong to it: a test's call becomes a queued task, an
 * eventfd wakes the loop, and the caller waits for the result. Observations go the other way,
 * through Record into the values that WaitFor checks under the same mutex. The destructor joins
 * the thread before it takes the display down.
 */
#include "FakeCompositor.h"

#include "Compositor.h"

// NOTE: what the generated header includes comes first, so that the keyword's macro reaches
// the layer shell's declarations only.
#include <wayland-server.h>

#include <cstddef>
#include <cstdint>

// The layer shell's request for a new layer surface has an argument with this name, which is a
// keyword in C++. The generated C header does not compile here unless the word is replaced.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-server-protocol.h"
#undef namespace

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace wltest {

namespace {

struct Surface;

// An output's number is its index in State::outputs. Entries are not erased, so a number stays
// valid and is not given out twice.
struct Output {
    int number = 0;
    wl_global* global = nullptr;
    // Set when the global is withdrawn. The struct itself stays, because a client's output objects
    // still point to it.
    bool removed = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A layer surface's role object.
struct LayerSurface {
    FakeCompositor::State* state = nullptr;
    wl_resource* resource = nullptr;
    // Null once the client's surface is gone. Surface and role can be destroyed in either order,
    // so each destructor clears the other's pointer.
    Surface* surface = nullptr;
    Output* output = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    // The size is sent once, at the first commit after the role was given. Later changes of size
    // are stored but not answered with another configure.
    bool configured = false;
};

struct Surface {
    FakeCompositor::State* state = nullptr;
    wl_resource* resource = nullptr;
    wl_resource* pending = nullptr;
    // Tells a commit after an attach of no buffer from a commit without any attach. Only an attach
    // with a buffer is counted as a frame.
    bool attached = false;
    std::vector<FakeDamage> damage; // since the last commit
    LayerSurface* layer = nullptr;
};

} // namespace

// Its address is the user data of most globals and of several objects, so it must stay where it is
// for as long as the display exists.
struct FakeCompositor::State {
    FakeOptions options;
    wl_display* display = nullptr;
    wl_event_loop* loop = nullptr;
    // An eventfd that wakes the loop when tasks are queued. Its value says only that there is
    // something to do, not how much.
    int task_fd = -1;
    wl_event_source* task_source = nullptr;
    // Needs no lock: it is set by a task and read by the loop, both on the compositor's thread.
    bool stopping = false;

    std::mutex mutex; // guards tasks, seen
    std::condition_variable changed;
    std::vector<std::function<void()>> tasks;
    FakeSeen seen;

    // The compositor's thread waits while stopped.
    std::mutex stop_mutex;
    std::condition_variable stop_changed;
    // The test sets stopped to ask for the pause; the thread sets waiting to say that it has
    // begun. Both are guarded by stop_mutex, not by the mutex of the tasks.
    bool stopped = false;
    bool waiting = false;

    // In order of creation: PostError takes the oldest and SendPointer the newest.
    std::list<LayerSurface*> layers;
    // Held by pointer, since each global and each layer surface keeps the address of its output,
    // and the vector moves its elements when it grows.
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<wl_resource*> pointers; // the clients' wl_pointer objects
    uint32_t serial = 0;

    // A change and its notification happen under the lock, so that WaitFor sees all values of one
    // change together and cannot miss the wake between its check and its sleep. The change must
    // not call Record again, as the mutex is not recursive.
    template <typename Change> void Record(Change change)
    {
        std::lock_guard lock(mutex);
        change(seen);
        changed.notify_all();
    }

    // The buffer shown last: its memory, kept mapped however the client resizes its pool,
    // and a copy of what it held when it was committed.
    wl_shm_pool* shown_pool = nullptr;
    // Points into the pool's mapping and is valid only while shown_pool holds its reference.
    const uint8_t* shown_data = nullptr;
    std::vector<uint8_t> shown_copy;

    // At a commit: whether the buffer shown until now still holds what it held, then this
    // one is the shown buffer.
    bool Show(wl_shm_buffer* buffer)
    {
        // The comparison comes before Forget, since giving up the reference may unmap the memory
        // being compared. At the first commit there is nothing to compare, and that counts as
        // kept.
        bool kept
            = !shown_pool || std::memcmp(shown_data, shown_copy.data(), shown_copy.size()) == 0;
        Forget();
        shown_pool = wl_shm_buffer_ref_pool(buffer);
        wl_shm_buffer_begin_access(buffer);
        shown_data = static_cast<const uint8_t*>(wl_shm_buffer_get_data(buffer));
        // The whole buffer is copied, padding of the rows included: a stride of 160 and a height
        // of 40 make 6400 bytes. The factors are widened first so that the product is not computed
        // as an int.
        shown_copy.assign(shown_data,
            shown_data
                + size_t(wl_shm_buffer_get_stride(buffer))
                    * size_t(wl_shm_buffer_get_height(buffer)));
        wl_shm_buffer_end_access(buffer);
        return kept;
    }

    // Does nothing when no buffer is held. It leaves the data pointer and the copy as they were,
    // so only shown_pool tells whether they mean anything.
    void Forget()
    {
        if (shown_pool)
            wl_shm_pool_unref(shown_pool);
        shown_pool = nullptr;
    }
};

namespace {

using State = FakeCompositor::State;

// Serves every request that just ends an object. What has to be cleaned up is done in the
// destructor set for the resource, which also runs when a client disconnects.
void DestroyResource(wl_client*, wl_resource* resource)
{
    wl_resource_destroy(resource);
}

// The entries of such a table go by position, in the order of the protocol's requests. A request
// that this compositor ignores still needs an empty function, because libwayland calls whatever
// stands in its place.
const struct wl_region_interface region_implementation = {
    DestroyResource,
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
};

// Takes over what the client has set since the last commit, and answers the first commit of a
// layer surface. No release event is sent for a buffer, here or elsewhere, so the client has to go
// on as if the compositor held each one.
void Commit(wl_client*, wl_resource* resource)
{
    auto* surface = static_cast<Surface*>(wl_resource_get_user_data(resource));
    State& state = *surface->state;
    if (surface->attached && surface->pending) {
        uint32_t pixel = 0;
        int width = 0, height = 0;
        bool kept = true;
        // A buffer that is not shared memory gives null here. It is still counted, with a pixel
        // and a size of zero.
        if (wl_shm_buffer* buffer = wl_shm_buffer_get(surface->pending)) {
            // Between begin and end libwayland catches the fault that arises if the client has
            // shrunk the file behind the pool, which would otherwise kill the whole test process.
            wl_shm_buffer_begin_access(buffer);
            // Only the top left pixel is read. Its alpha is forced to full, so that a format
            // without alpha compares equal whatever the client left in that byte: 0x00ff0000
            // becomes 0xffff0000.
            pixel = 0xff000000u | (*static_cast<uint32_t*>(wl_shm_buffer_get_data(buffer)));
            wl_shm_buffer_end_access(buffer);
            width = wl_shm_buffer_get_width(buffer);
            height = wl_shm_buffer_get_height(buffer);
            kept = state.Show(buffer);
        }
        state.Record([&](FakeSeen& seen) {
            seen.shown_overwritten += kept ? 0 : 1;
            seen.commits_with_buffer++;
            seen.last_pixel = pixel;
            seen.last_width = width;
            seen.last_height = height;
            seen.last_damage = surface->damage;
        });
    }
    // Attached buffer and damage count for one commit only. The pointer must also go because the
    // client may destroy the buffer right after this, and the next commit would then read a dead
    // object.
    surface->attached = false;
    surface->pending = nullptr;
    surface->damage.clear();
    // A layer surface may not have a buffer before its first configure, so the client commits once
    // without one and waits for this answer. The size sent back is the one it asked for before
    // that commit.
    if (surface->layer && !surface->layer->configured) {
        surface->layer->configured = true;
        zwlr_layer_surface_v1_send_configure(surface->layer->resource,
            wl_display_next_serial(state.display), surface->layer->width, surface->layer->height);
    }
}

// Two requests report damage, and only the one in buffer coordinates is recorded. The one in
// surface coordinates is ignored, so a client that used it would leave the damage list empty.
const struct wl_surface_interface surface_implementation = {
    DestroyResource,
    [](wl_client*, wl_resource* resource, wl_resource* buffer, int32_t, int32_t) {
        auto* surface = static_cast<Surface*>(wl_resource_get_user_data(resource));
        surface->pending = buffer;
        surface->attached = true;
    },
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client* client, wl_resource* resource, uint32_t id) {
        // Done at once: this compositor shows nothing.
        wl_resource* callback = wl_resource_create(client, &wl_callback_interface, 1, id);
        wl_callback_send_done(callback, 0);
        wl_resource_destroy(callback);
        (void)resource;
    },
    [](wl_client*, wl_resource*, wl_resource*) {},
    [](wl_client*, wl_resource*, wl_resource*) {},
    Commit,
    [](wl_client*, wl_resource*, int32_t) {},
    [](wl_client*, wl_resource*, int32_t) {},
    [](wl_client*, wl_resource* resource, int32_t x, int32_t y, int32_t width, int32_t height) {
        static_cast<Surface*>(wl_resource_get_user_data(resource))
            ->damage.push_back({ x, y, width, height });
    },
    [](wl_client*, wl_resource*, int32_t, int32_t) {},
};

const struct wl_compositor_interface compositor_implementation = {
    [](wl_client* client, wl_resource* resource, uint32_t id) {
        auto* surface = new Surface;
        surface->state = static_cast<State*>(wl_resource_get_user_data(resource));
        surface->resource = wl_resource_create(
            client, &wl_surface_interface, wl_resource_get_version(resource), id);
        wl_resource_set_implementation(
            surface->resource, &surface_implementation, surface, [](wl_resource* resource) {
                // Runs on the client's request and also when its connection ends, in which case
                // the layer surface may be destroyed before or after this.
                auto* surface = static_cast<Surface*>(wl_resource_get_user_data(resource));
                if (surface->layer)
                    surface->layer->surface = nullptr;
                delete surface;
            });
    },
    [](wl_client* client, wl_resource* resource, uint32_t id) {
        wl_resource* region = wl_resource_create(
            client, &wl_region_interface, wl_resource_get_version(resource), id);
        wl_resource_set_implementation(region, &region_implementation, nullptr, nullptr);
    },
};

const struct zwlr_layer_surface_v1_interface layer_surface_implementation = {
    [](wl_client*, wl_resource* resource, uint32_t width, uint32_t height) {
        auto* layer = static_cast<LayerSurface*>(wl_resource_get_user_data(resource));
        layer->width = width;
        layer->height = height;
    },
    [](wl_client*, wl_resource*, uint32_t) {},
    [](wl_client*, wl_resource*, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, uint32_t) {},
    [](wl_client*, wl_resource*, wl_resource*) {},
    [](wl_client*, wl_resource*, uint32_t) {},
    DestroyResource,
    [](wl_client*, wl_resource*, uint32_t) {},
};

const struct zwlr_layer_shell_v1_interface layer_shell_implementation = {
    [](wl_client* client, wl_resource* resource, uint32_t id, wl_resource* surface_resource,
        wl_resource* output_resource, uint32_t, const char*) {
        auto* layer = new LayerSurface;
        layer->state = static_cast<State*>(wl_resource_get_user_data(resource));
        layer->surface = static_cast<Surface*>(wl_resource_get_user_data(surface_resource));
        // The link goes both ways: Commit has to find the role from the surface, and SendPointer
        // has to find the surface from the role.
        layer->surface->layer = layer;
        // None named: the first output that is still there, as a compositor would choose.
        layer->output = output_resource
            ? static_cast<Output*>(wl_resource_get_user_data(output_resource))
            : nullptr;
        // Taken before a default is chosen, so that the record says what the client asked for. A
        // test can tell an output named by number from none, which is -1.
        int named = layer->output ? layer->output->number : -1;
        if (!layer->output) {
            for (auto& output : layer->state->outputs)
                if (!output->removed && !layer->output)
                    layer->output = output.get();
        }
        layer->resource = wl_resource_create(
            client, &zwlr_layer_surface_v1_interface, wl_resource_get_version(resource), id);
        wl_resource_set_implementation(
            layer->resource, &layer_surface_implementation, layer, [](wl_resource* resource) {
                auto* layer = static_cast<LayerSurface*>(wl_resource_get_user_data(resource));
                if (layer->surface)
                    layer->surface->layer = nullptr;
                // Must come before the delete, as SendClosed and RemoveOutput walk this list.
                layer->state->layers.remove(layer);
                // Counts a layer surface that went with its client's connection as well as one
                // that the client destroyed itself.
                layer->state->Record([](FakeSeen& seen) { seen.layer_surfaces_destroyed++; });
                delete layer;
            });
        layer->state->layers.push_back(layer);
        layer->state->Record([&](FakeSeen& seen) {
            seen.layer_surfaces++;
            seen.last_layer_output = named;
        });
    },
    DestroyResource,
};

void BindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id)
{
    wl_resource* resource = wl_resource_create(client, &wl_compositor_interface, int(version), id);
    wl_resource_set_implementation(resource, &compositor_implementation, data, nullptr);
}

const struct wl_output_interface output_implementation = { DestroyResource };

void BindOutput(wl_client* client, void* data, uint32_t version, uint32_t id)
{
    auto* output = static_cast<Output*>(data);
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, int(version), id);
    wl_resource_set_implementation(resource, &output_implementation, output, nullptr);
    wl_output_send_geometry(resource, output->x, output->y, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN,
        "fake", "fake", WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, output->width, output->height, 60000);
    // A client may bind an older version, and an event newer than that version must not be sent to
    // it. The done event comes last, because it tells the client that the description is complete.
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(resource, 1);
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(resource);
}

void BindLayerShell(wl_client* client, void* data, uint32_t version, uint32_t id)
{
    wl_resource* resource
        = wl_resource_create(client, &zwlr_layer_shell_v1_interface, int(version), id);
    wl_resource_set_implementation(resource, &layer_shell_implementation, data, nullptr);
}

const struct wl_pointer_interface pointer_implementation = {
    [](wl_client*, wl_resource*, uint32_t, wl_resource*, int32_t, int32_t) {},
    DestroyResource,
};

// Runs at a release and at a disconnect. Without it SendPointer would send to an object that no
// longer exists.
void ForgetPointer(wl_resource* resource)
{
    auto* state = static_cast<State*>(wl_resource_get_user_data(resource));
    std::erase(state->pointers, resource);
}

const struct wl_seat_interface seat_implementation = {
    [](wl_client* client, wl_resource* seat, uint32_t id) {
        auto* state = static_cast<State*>(wl_resource_get_user_data(seat));
        // The pointer takes the version that the client bound the seat with. The value120 events
        // need version 8, so that number on the seat's global is what makes them possible.
        wl_resource* pointer
            = wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
        wl_resource_set_implementation(pointer, &pointer_implementation, state, ForgetPointer);
        state->pointers.push_back(pointer);
    },
    [](wl_client*, wl_resource*, uint32_t) {},
    [](wl_client*, wl_resource*, uint32_t) {},
    DestroyResource,
};

void BindSeat(wl_client* client, void* data, uint32_t version, uint32_t id)
{
    wl_resource* resource = wl_resource_create(client, &wl_seat_interface, int(version), id);
    wl_resource_set_implementation(resource, &seat_implementation, data, nullptr);
    // Only a pointer is announced, which is why the requests for a keyboard and for touch have
    // nothing to do.
    wl_seat_send_capabilities(resource, WL_SEAT_CAPABILITY_POINTER);
}

} // namespace

// Each early return leaves running false, and tests ask IsRunning before they go on. All globals
// are made before the thread starts, so no lock is needed for them.
FakeCompositor::FakeCompositor(FakeOptions options)
    : state(std::make_unique<State>())
{
    state->options = options;
    std::string pattern = (std::filesystem::temp_directory_path() / "lintra-fake-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return;
    folder = pattern;
    socket_path = folder + "/wayland-fake";
    // The socket is made by hand and given to libwayland as a descriptor, since libwayland's own
    // way would put it under XDG_RUNTIME_DIR, which a test may have changed or not have.
    int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listening, 16) != 0) {
        close(listening);
        return;
    }
    state->display = wl_display_create();
    state->loop = wl_display_get_event_loop(state->display);
    wl_display_add_socket_fd(state->display, listening);
    wl_display_init_shm(state->display);
    wl_global_create(state->display, &wl_compositor_interface, 4, state.get(), BindCompositor);
    AddOutput(0, 0, 640, 480);
    wl_global_create(state->display, &wl_seat_interface, 8, state.get(), BindSeat);
    if (options.layer_shell)
        wl_global_create(
            state->display, &zwlr_layer_shell_v1_interface, 4, state.get(), BindLayerShell);
    state->task_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state->task_source = wl_event_loop_add_fd(
        state->loop, state->task_fd, WL_EVENT_READABLE,
        [](int fd, uint32_t, void* data) {
            auto* state = static_cast<State*>(data);
            uint64_t count;
            // One read sets the counter back to zero however many writes came before it. That is
            // why the whole queue is taken afterwards and not a single task.
            ssize_t got = read(fd, &count, sizeof count);
            (void)got;
            std::vector<std::function<void()>> tasks;
            {
                // The lock is held for the swap only. Tasks can destroy objects whose destructors
                // call Record, which takes the same mutex, so running them under it would lock the
                // thread against itself.
                std::lock_guard lock(state->mutex);
                tasks.swap(state->tasks);
            }
            for (auto& task : tasks)
                task();
            return 0;
        },
        state.get());
    thread = std::thread([this] {
        while (!state->stopping) {
            // Events sent by the last round's tasks and handlers are still in libwayland's
            // buffers. They must be written out before the dispatch, which sleeps without a limit.
            wl_display_flush_clients(state->display);
            wl_event_loop_dispatch(state->loop, -1);
        }
    });
    // AddOutput goes by this: until now it runs in the constructor's thread, from now on it has to
    // queue a task.
    running = true;
}

FakeCompositor::~FakeCompositor()
{
    // A thread that is still held by StopReading would never get to the task that ends it. The
    // call does no harm when nothing is stopped.
    ResumeReading();
    if (running) {
        // Set through a task because the loop may be asleep in its dispatch. The wake brings it
        // round to its condition again.
        RunOnThread([this] { state->stopping = true; });
        thread.join();
        // After the join this thread may touch the protocol objects. The pool is let go and the
        // clients are destroyed while State is whole, as the destructors of their objects use its
        // lists and its mutex.
        state->Forget();
        wl_display_destroy_clients(state->display);
        wl_event_source_remove(state->task_source);
        wl_display_destroy(state->display);
        close(state->task_fd);
    }
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ignored);
}

// Waits for the task, at most for the bound, so a caller sees its effect on return. It must not be
// called from a task or a request handler: the compositor's thread would then wait for itself.
void FakeCompositor::RunOnThread(std::function<void()> task)
{
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
    {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back([&] {
            task();
            // The notification is sent with the lock held. The condition variable lives in the
            // caller's frame, and the caller cannot return and destroy it until the lock is let
            // go.
            std::lock_guard done_lock(done_mutex);
            done = true;
            done_changed.notify_all();
        });
    }
    // The task is in the queue before the wake is written, so the thread cannot wake and find
    // nothing to do.
    uint64_t one = 1;
    ssize_t written = write(state->task_fd, &one, sizeof one);
    (void)written;
    std::unique_lock lock(done_mutex);
    done_changed.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return done; });
}

void FakeCompositor::SendPointer(int x, int y, const std::vector<FakePointerEvent>& events)
{
    RunOnThread([&] {
        if (state->layers.empty())
            return;
        wl_resource* surface = state->layers.back()->surface->resource;
        for (wl_resource* pointer : state->pointers) {
            // An event may name only objects of the client that it goes to, so the pointers of
            // other clients are passed over.
            if (wl_resource_get_client(pointer) != wl_resource_get_client(surface))
                continue;
            // The enter gets a frame of its own, so that the test's first frame holds just what
            // the test put in it.
            wl_pointer_send_enter(
                pointer, ++state->serial, surface, wl_fixed_from_int(x), wl_fixed_from_int(y));
            wl_pointer_send_frame(pointer);
            for (const FakePointerEvent& event : events) {
                switch (event.kind) {
                case FakePointerEvent::Axis:
                    wl_pointer_send_axis(
                        pointer, 0, event.axis_or_button, wl_fixed_from_double(event.value));
                    break;
                case FakePointerEvent::AxisDiscrete:
                    wl_pointer_send_axis_discrete(
                        pointer, event.axis_or_button, int32_t(event.value));
                    break;
                case FakePointerEvent::AxisValue120:
                    wl_pointer_send_axis_value120(
                        pointer, event.axis_or_button, int32_t(event.value));
                    break;
                case FakePointerEvent::Frame:
                    wl_pointer_send_frame(pointer);
                    break;
                case FakePointerEvent::Button:
                    wl_pointer_send_button(pointer, ++state->serial, 0, event.axis_or_button,
                        event.value != 0 ? WL_POINTER_BUTTON_STATE_PRESSED
                                         : WL_POINTER_BUTTON_STATE_RELEASED);
                    break;
                }
            }
        }
    });
}

void FakeCompositor::SendClosed()
{
    RunOnThread([this] {
        for (LayerSurface* layer : state->layers)
            zwlr_layer_surface_v1_send_closed(layer->resource);
    });
}

// A protocol error is fatal to the client: libwayland sends the error event and then ends that
// connection. Any live object would do to carry it. Without a layer surface nothing is sent.
void FakeCompositor::PostError()
{
    RunOnThread([this] {
        if (!state->layers.empty())
            wl_resource_post_error(state->layers.front()->resource,
                ZWLR_LAYER_SURFACE_V1_ERROR_INVALID_SURFACE_STATE, "the test says so");
    });
}

void FakeCompositor::CutClients()
{
    // The connections end with no error event before them, so a client sees only that its socket
    // was closed.
    RunOnThread([this] { wl_display_destroy_clients(state->display); });
}

// RunOnThread cannot be used for this, since it waits for its task to end, and this task lasts
// until ResumeReading. The call returns when the thread reports that it is held, or after the
// bound.
void FakeCompositor::StopReading()
{
    {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back([this] {
            std::unique_lock stop_lock(state->stop_mutex);
            state->waiting = true;
            state->stop_changed.notify_all();
            state->stop_changed.wait(stop_lock, [&] { return !state->stopped; });
            state->waiting = false;
        });
    }
    std::unique_lock stop_lock(state->stop_mutex);
    // The flag is set before the wake is written, because a task that finds it false does not
    // stay.
    state->stopped = true;
    uint64_t one = 1;
    ssize_t written = write(state->task_fd, &one, sizeof one);
    (void)written;
    state->stop_changed.wait_for(
        stop_lock, std::chrono::milliseconds(wait_ms), [&] { return state->waiting; });
}

void FakeCompositor::ResumeReading()
{
    std::lock_guard stop_lock(state->stop_mutex);
    state->stopped = false;
    state->stop_changed.notify_all();
}

int FakeCompositor::AddOutput(int x, int y, int width, int height)
{
    int number = -1;
    auto add = [&] {
        auto output = std::make_unique<Output>();
        // The number is the count of outputs so far, removed ones included, so the constructor's
        // own output is 0 and the next one is 1.
        output->number = number = int(state->outputs.size());
        output->x = x;
        output->y = y;
        output->width = width;
        output->height = height;
        output->global
            = wl_global_create(state->display, &wl_output_interface, 3, output.get(), BindOutput);
        state->outputs.push_back(std::move(output));
    };
    // Before the thread runs, the constructor adds the first itself.
    if (running)
        RunOnThread(add);
    else
        add();
    return number;
}

// Lets a test choose the order of two events that a client may meet either way: the closing of the
// surfaces on an output, and the end of the output's global. A number out of range does nothing.
void FakeCompositor::RemoveOutput(int number, bool closed_first)
{
    RunOnThread([&] {
        if (number < 0 || size_t(number) >= state->outputs.size())
            return;
        Output* output = state->outputs[size_t(number)].get();
        auto close = [&] {
            for (LayerSurface* layer : state->layers)
                if (layer->output == output)
                    zwlr_layer_surface_v1_send_closed(layer->resource);
        };
        if (closed_first)
            close();
        // Announced as gone; destroyed with the display, so that a bind racing the removal
        // still finds it.
        wl_global_remove(output->global);
        // From now on a layer surface that names no output is not placed here.
        output->removed = true;
        if (!closed_first)
            close();
    });
}

// The condition is checked at once and then after each Record, on the caller's thread with the
// mutex held. It must not call back into this object, which would take the mutex again. When the
// bound is reached, the result is that of one last check.
bool FakeCompositor::WaitFor(std::function<bool(const FakeSeen&)> condition)
{
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(
        lock, std::chrono::milliseconds(wait_ms), [&] { return condition(state->seen); });
}

} // namespace wltest
