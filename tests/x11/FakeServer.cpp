/*
 * Plays an X server for one client over an abstract Unix socket, with replies whose counts a test
 * can falsify. The constructor takes a free display number and starts a thread running Serve,
 * which polls; Take cuts the incoming bytes into requests, Answer handles each by opcode and
 * queues replies through Send, and Flush writes them out. What the client did is recorded in seen
 * under the mutex, where Now and WaitFor read it from the test's thread. Disconnect and the
 * destructor set a flag and call Wake to get the thread out of poll.
 */
#include "FakeServer.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace x11test {

namespace {

// The ids this server gives out.
constexpr uint32_t root = 0x100;
constexpr uint32_t colormap = 0x101;
constexpr uint32_t root_visual = 0x102;
constexpr uint32_t crtc = 0x110;
constexpr uint32_t output = 0x111;
constexpr uint32_t mode = 0x112;
// Atoms are numbered upwards from here in the order they are first asked for; the third new name
// gets 0x202.
constexpr uint32_t first_atom = 0x200;

// Extension opcodes start at 128. The client learns these from the QueryExtension reply, and
// Answer switches on the same constants.
constexpr uint8_t randr_opcode = 140;
constexpr uint8_t randr_first_event = 89;
constexpr uint8_t randr_first_error = 147;
constexpr uint8_t big_requests_opcode = 141;

// Little-endian, as libxcb on this machine writes and expects.
class Bytes {
public:
    // Keeps the low byte only, which is what lets U16 and U32 pass shifted values on: U16(0x1234)
    // appends 34 12.
    Bytes& U8(uint32_t value)
    {
        data.push_back(uint8_t(value));
        return *this;
    }
    Bytes& U16(uint32_t value) { return U8(value).U8(value >> 8); }
    Bytes& U32(uint32_t value) { return U16(value).U16(value >> 16); }
    Bytes& Text(const std::string& text)
    {
        data.insert(data.end(), text.begin(), text.end());
        return Pad();
    }
    Bytes& Zeros(size_t count)
    {
        data.insert(data.end(), count, 0);
        return *this;
    }
    // Padding counts from the start of the buffer, so a text has to begin at a multiple of 4. A
    // size of 5 gets 3 zeros, a size of 8 none.
    Bytes& Pad() { return Zeros((4 - data.size() % 4) % 4); }
    size_t Size() const { return data.size(); }
    std::vector<uint8_t> data;
};

uint16_t Get16(const uint8_t* at)
{
    return uint16_t(at[0] | at[1] << 8);
}

uint32_t Get32(const uint8_t* at)
{
    // Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as an int would
    // reach the sign bit.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The body always holds two formats and one screen with one depth and one visual. A claimed count
// that is not 0 replaces only the number announced, so the client is told of entries that are not
// there.
std::vector<uint8_t> SetupBytes(const FakeDisplay& d)
{
    const std::string vendor = "Fake";
    Bytes body;
    // The second and third values are the base and mask from which the client makes its own ids;
    // the base is far above the ids this server gives out.
    body.U32(12101007).U32(0x00400000).U32(0x001fffff).U32(256);
    body.U16(uint16_t(vendor.size())).U16(d.max_request_units);
    body.U8(d.claimed_screens ? d.claimed_screens : 1)
        .U8(d.claimed_formats ? d.claimed_formats : 2);
    body.U8(0).U8(0).U8(32).U8(32).U8(8).U8(255).Zeros(4); // LSB first, keycodes 8 to 255
    body.Text(vendor);
    body.U8(1).U8(1).U8(32).Zeros(5);
    body.U8(24).U8(d.bits_per_pixel).U8(d.scanline_pad).Zeros(5);
    body.U32(root).U32(colormap).U32(0xffffff).U32(0).U32(0);
    // The size in millimetres is a quarter of that in pixels: 640 pixels give 160.
    body.U16(d.root_width).U16(d.root_height).U16(d.root_width / 4).U16(d.root_height / 4);
    body.U16(1).U16(1).U32(root_visual).U8(0).U8(0).U8(24);
    body.U8(d.claimed_depths ? d.claimed_depths : 1);
    body.U8(24).U8(0).U16(d.claimed_visuals ? d.claimed_visuals : 1).Zeros(4);
    body.U32(root_visual).U8(4).U8(8).U16(256); // TrueColor, 8 bits per channel
    body.U32(0xff0000).U32(0xff00).U32(0xff).Zeros(4);

    Bytes setup;
    // The length counts 4-byte units after these 8 bytes. The body is 124 bytes with this vendor
    // name, so it says 31, whatever the claimed counts are.
    setup.U8(1).U8(0).U16(11).U16(0).U16(uint16_t(body.Size() / 4));
    setup.data.insert(setup.data.end(), body.data.begin(), body.data.end());
    return setup.data;
}

// A reply's first 32 bytes and what follows them: length in 4-byte units after the 32.
std::vector<uint8_t> Reply(uint16_t sequence, uint8_t detail, Bytes fixed, Bytes extra = {})
{
    Bytes reply;
    // The extra part must be a multiple of 4 bytes, or the client would look for the next reply in
    // the wrong place.
    reply.U8(1).U8(detail).U16(sequence).U32(uint32_t(extra.Size() / 4));
    reply.data.insert(reply.data.end(), fixed.data.begin(), fixed.data.end());
    // The header takes 8 bytes, so the fixed part may hold 24 at most; beyond that the unsigned
    // subtraction would wrap.
    reply.Zeros(32 - reply.Size());
    reply.data.insert(reply.data.end(), extra.data.begin(), extra.data.end());
    return reply.data;
}

std::vector<uint8_t> ErrorReply(
    uint16_t sequence, uint8_t code, uint32_t value, uint8_t major, uint16_t minor)
{
    Bytes error;
    // A first byte of 0 marks an error where a reply has 1. The 21 zeros fill it up to the fixed
    // 32 bytes.
    error.U8(0).U8(code).U16(sequence).U32(value).U16(minor).U8(major).Zeros(21);
    return error.data;
}

} // namespace

FakeServer::FakeServer(FakeDisplay given)
    : display(given)
{
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Well above the numbers that Xvfb's -displayfd picks, so that the two seldom meet; a
    // number that is taken all the same gives EADDRINUSE and the next one is tried.
    int start = 2000 + int(getpid() % 20000);
    for (int number = start; number < start + 200 && listen_fd < 0; number++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so that the path's first byte is 0, which is how Linux marks an abstract name.
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        // libxcb names the abstract socket without a terminating null.
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        // An abstract name ends where the length says, so trailing zeros would be part of it.
        // Display 2000 has a 20-character path and a length of 2 + 1 + 20 = 23.
        socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0) {
            listen_fd = fd;
            // NOTE: built in place; GCC 12 at -O3 takes both ":" + text and an assignment of
            // ":" for an overlapping copy (-Wrestrict).
            name.assign(1, ':').append(std::to_string(number));
            break;
        }
        // Saved before close, which may overwrite errno.
        int failure = errno;
        close(fd);
        if (failure != EADDRINUSE) {
            error = std::string("the fake server cannot listen: ") + std::strerror(failure);
            return;
        }
    }
    if (listen_fd < 0) {
        error = "the fake server found no free display number";
        return;
    }
    // Started last, when the socket and the name are set. The failures above return without a
    // thread, which is why the destructor asks whether it is joinable.
    thread = std::thread([this] { Serve(); });
}

FakeServer::~FakeServer()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    // The flag is set before the wake-up, so the thread sees it when it reads the event. The
    // sockets are closed only after the join, when nothing else uses them.
    Wake();
    if (thread.joinable())
        thread.join();
    if (client_fd >= 0)
        close(client_fd);
    if (listen_fd >= 0)
        close(listen_fd);
    close(wake_fd);
}

Seen FakeServer::Now()
{
    std::lock_guard lock(mutex);
    return seen;
}

// The condition runs with the mutex held, so it must not call Now or WaitFor. It is tested before
// any waiting, so an event that has already happened counts; false means the time ran out.
bool FakeServer::WaitFor(std::function<bool(const Seen&)> condition, int timeout_ms)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(
        lock, std::chrono::milliseconds(timeout_ms), [&] { return condition(seen); });
}

// Only asks: the serving thread owns the client's socket and closes it, possibly after this call
// has returned.
void FakeServer::Disconnect()
{
    {
        std::lock_guard lock(mutex);
        disconnecting = true;
    }
    Wake();
}

void FakeServer::Wake()
{
    // An eventfd adds up what is written, so several wake-ups before a read become one.
    uint64_t one = 1;
    ssize_t written = write(wake_fd, &one, sizeof one);
    (void)written;
}

void FakeServer::Serve()
{
    for (;;) {
        pollfd fds[3]
            = { { wake_fd, POLLIN, 0 }, { listen_fd, POLLIN, 0 }, { client_fd, POLLIN, 0 } };
        // The client's entry is left out while there is none. An interrupted poll goes on with
        // revents still 0 and comes round again.
        if (poll(fds, client_fd >= 0 ? 3 : 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Resets the counter; left unread, it would make every later poll return at once.
            ssize_t got = read(wake_fd, &count, sizeof count);
            (void)got;
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            if (disconnecting && client_fd >= 0) {
                shutdown(client_fd, SHUT_RDWR);
                close(client_fd);
                client_fd = -1;
            }
        }
        if (fds[1].revents & POLLIN) {
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // One client: the program under test.
            if (fd >= 0 && client_fd >= 0)
                close(fd);
            else if (fd >= 0)
                client_fd = fd;
            // The poll results are older than a client accepted just now. Data waiting on either
            // socket is reported again by the next poll.
            continue;
        }
        // A hang-up goes through Take as well, where read then returns 0 and ends the connection.
        if (client_fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && !Take()) {
            close(client_fd);
            client_fd = -1;
            std::lock_guard lock(mutex);
            seen.closed = true;
            changed.notify_all();
        }
    }
}

bool FakeServer::Take()
{
    uint8_t buffer[65536];
    ssize_t got = read(client_fd, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    // A read can end in the middle of a request, so bytes gather here and only complete requests
    // are taken out.
    inbox.insert(inbox.end(), buffer, buffer + got);
    size_t at = 0;
    if (!set_up) {
        // byte order, pad, major, minor, name length, data length, pad; then name and data
        if (inbox.size() < 12)
            return true;
        // Only little-endian clients are served, since Bytes, Get16 and Get32 know no other order.
        if (inbox[0] != 'l')
            return false;
        // Name and data are each rounded up to 4 bytes: lengths of 18 and 16 make 12 + 20 + 16 =
        // 48.
        size_t size = 12 + (Get16(&inbox[6]) + 3u) / 4 * 4 + (Get16(&inbox[8]) + 3u) / 4 * 4;
        if (inbox.size() < size)
            return true;
        // Requests may have arrived together with the setup, so the loop below goes on right after
        // it.
        at = size;
        set_up = true;
        Send(SetupBytes(display));
        std::lock_guard lock(mutex);
        seen.connected = true;
        changed.notify_all();
    }
    // Replies go out once the lock is let go (Flush), so that a test waiting for what the
    // client did never waits on the socket.
    while (inbox.size() - at >= 4) {
        const uint8_t* request = &inbox[at];
        uint64_t size = uint64_t(Get16(request + 2)) * 4;
        if (size == 0) {
            // BIG-REQUESTS: the length follows the header, in a word of its own.
            if (inbox.size() - at < 8)
                break;
            size = uint64_t(Get32(request + 4)) * 4;
            // The length includes the header and its own word, 8 bytes in all. A smaller one
            // cannot be right and ends the connection.
            if (size < 8)
                return false;
        }
        if (inbox.size() - at < size)
            break;
        // Every request counts, answered or not, because the client counts the same way and
        // matches replies by this number.
        sequence++;
        Answer(request, size_t(size));
        at += size_t(size);
    }
    inbox.erase(inbox.begin(), inbox.begin() + long(at));
    return Flush();
}

void FakeServer::Answer(const uint8_t* request, size_t size)
{
    uint8_t opcode = request[0];
    uint8_t minor = request[1];
    std::lock_guard lock(mutex);
    // The mutex is held for the whole of Answer; Send only queues, so no socket is touched
    // meanwhile.
    auto noted = [&] { changed.notify_all(); };
    switch (opcode) {
    case 1: // CreateWindow; an input-only one (class 2) is no window that shows
        // Only direct children of the root are recorded, and the latest one becomes the window
        // that later requests are matched against.
        if (Get32(request + 8) == root && Get16(request + 22) != 2) {
            window_id = Get32(request + 4);
            // Positions go through int16_t to keep their sign: 0xfffb is -5, not 65531.
            seen.window = { int16_t(Get16(request + 12)), int16_t(Get16(request + 14)),
                Get16(request + 16), Get16(request + 18) };
            seen.windows_created++;
            noted();
        }
        return;
    case 8: // MapWindow: a window without a background is exposed whole, as a server does
        if (Get32(request + 4) == window_id) {
            seen.maps++;
            noted();
            Bytes expose;
            expose.U8(12).U8(0).U16(sequence).U32(window_id).U16(0).U16(0);
            expose.U16(uint16_t(seen.window.width)).U16(uint16_t(seen.window.height)).U16(0);
            expose.Zeros(32 - expose.Size());
            Send(expose.data);
        }
        return;
    case 12: { // ConfigureWindow: the values follow the mask, in the order of its bits
        if (Get32(request + 4) != window_id)
            return;
        uint16_t mask = Get16(request + 8);
        const uint8_t* value = request + 12;
        int* fields[4]
            = { &seen.window.x, &seen.window.y, &seen.window.width, &seen.window.height };
        for (int bit = 0; bit < 4; bit++) {
            // Only set bits have a value, so the pointer moves on for those alone. With mask 10
            // the first word is y and the second the height. Higher bits come later in the list
            // and can be ignored.
            if (!(mask & (1 << bit)) || value + 4 > request + size)
                continue;
            uint16_t low = Get16(value);
            *fields[bit] = bit < 2 ? int(int16_t(low)) : int(low);
            value += 4;
        }
        noted();
        return;
    }
    case 3: { // GetWindowAttributes: an unmapped input-output window
        Bytes fixed;
        fixed.U32(root_visual).U16(1).U8(1).U8(1).U32(0).U32(0).U8(0).U8(0).U8(0).U8(0);
        fixed.U32(colormap);
        Send(Reply(sequence, 0, fixed, Bytes().U32(0).U32(0).U16(0).U16(0)));
        return;
    }
    case 15: // QueryTree: no children, whatever the count claims
        Send(Reply(sequence, 0, Bytes().U32(root).U32(0).U16(display.claimed_children)));
        return;
    case 20: // GetProperty: the root's resources; else no such property, or 32-bit values it
             // claims and does not hold
        if (Get32(request + 4) == root && Get32(request + 8) == 23 // RESOURCE_MANAGER
            && !display.resources.empty()) {
            Bytes value;
            for (char c : display.resources)
                value.U8(uint8_t(c));
            value.Zeros((4 - value.Size() % 4) % 4);
            // The claimed length may differ from the bytes that follow; the reply's own length
            // still fits what is sent, so the stream stays in step.
            uint32_t claimed = display.claimed_resources_bytes ? display.claimed_resources_bytes
                                                               : uint32_t(display.resources.size());
            Send(Reply(sequence, 8, Bytes().U32(31).U32(0).U32(claimed), value)); // STRING
        } else if (display.claimed_property_values)
            Send(Reply(sequence, 32, Bytes().U32(6).U32(0).U32(display.claimed_property_values)));
        else
            Send(Reply(sequence, 0, Bytes().U32(0).U32(0).U32(0)));
        return;
    case 40: // TranslateCoordinates: the window is where it was put
        Send(Reply(
            sequence, 1, Bytes().U32(0).U16(uint16_t(seen.window.x)).U16(uint16_t(seen.window.y))));
        return;
    case 14: // GetGeometry
        // Every drawable gets the root's size and depth 24; the request's id is not looked at.
        Send(Reply(sequence, 24,
            Bytes().U32(root).U16(0).U16(0).U16(display.root_width).U16(display.root_height)));
        return;
    case 16: { // InternAtom
        std::string atom(reinterpret_cast<const char*>(request + 8), Get16(request + 4));
        size_t index = 0;
        // A name asked for again finds its old index, so its atom stays the same for the life of
        // the server.
        while (index < atoms.size() && atoms[index] != atom)
            index++;
        if (index == atoms.size())
            atoms.push_back(atom);
        Send(Reply(sequence, 0, Bytes().U32(first_atom + uint32_t(index))));
        return;
    }
    case 23: // GetSelectionOwner: none
        Send(Reply(sequence, 0, Bytes().U32(0)));
        return;
    case 43: // GetInputFocus
        Send(Reply(sequence, 1, Bytes().U32(root)));
        return;
    case 72: // PutImage
        seen.put_images++;
        noted();
        return;
    case 98: { // QueryExtension
        std::string extension(reinterpret_cast<const char*>(request + 8), Get16(request + 4));
        Bytes answer;
        if (extension == "RANDR" && display.randr)
            answer.U8(1).U8(randr_opcode).U8(randr_first_event).U8(randr_first_error);
        else if (extension == "BIG-REQUESTS" && display.big_requests_units)
            answer.U8(1).U8(big_requests_opcode).U8(0).U8(0);
        else
            answer.U8(0).U8(0).U8(0).U8(0);
        Send(Reply(sequence, 0, answer));
        return;
    }
    case big_requests_opcode: // BigReqEnable
        Send(Reply(sequence, 0, Bytes().U32(display.big_requests_units.value_or(0))));
        return;
    // RandR requests share one major opcode and are told apart by the minor one in the second
    // switch.
    case randr_opcode:
        break;
    // These requests have no reply in the protocol, so they are accepted in silence and kept out
    // of the unknown list.
    case 2: // ChangeWindowAttributes
    case 4: // DestroyWindow
    case 10: // UnmapWindow
    case 18: // ChangeProperty
    case 19: // DeleteProperty
    case 22: // SetSelectionOwner
    case 25: // SendEvent
    case 36: // GrabServer
    case 37: // UngrabServer
    case 55: // CreateGC
    case 60: // FreeGC
    case 78: // CreateColormap
    case 127: // NoOperation
        return;
    default:
        // Nothing is sent back, so a client that waits for a reply here stays waiting; the
        // recorded opcode tells the test why.
        seen.unknown.push_back(opcode);
        return;
    }

    switch (minor) {
    case 0: // QueryVersion
        Send(Reply(sequence, 0, Bytes().U32(1).U32(5)));
        return;
    case 4: // SelectInput
        return;
    case 25: { // GetScreenResourcesCurrent: what it holds, whatever its counts claim
        const std::string mode_name = "800x600";
        Bytes lists;
        lists.U32(crtc).U32(output);
        // One mode entry is 32 bytes. With the two ids before it and the name padded from 7 to 8
        // bytes the lists take 48, a length of 12 units.
        lists.U32(mode).U16(display.crtc_width).U16(display.crtc_height).U32(40000000);
        lists.U16(0).U16(0).U16(0).U16(0).U16(0).U16(0).U16(0).U16(uint16_t(mode_name.size()));
        lists.U32(0);
        lists.Text(mode_name);
        Bytes counts;
        counts.U32(1).U32(1).U16(1);
        counts.U16(display.claimed_resource_outputs ? display.claimed_resource_outputs : 1);
        counts.U16(display.claimed_modes ? display.claimed_modes : 1);
        counts.U16(uint16_t(mode_name.size()));
        Send(Reply(sequence, 0, counts, lists));
        return;
    }
    case 42: { // GetMonitors
        if (!display.monitors) {
            // Answers as a server that does not know the request, so the client has to find its
            // screens through the older ones.
            Send(ErrorReply(sequence, 1, 0, randr_opcode, 42)); // BadRequest
            return;
        }
        Bytes lists;
        lists.U32(first_atom).U8(1).U8(1);
        lists.U16(display.claimed_monitor_outputs ? display.claimed_monitor_outputs : 1);
        lists.U16(0).U16(0).U16(display.monitor_width).U16(display.monitor_height);
        lists.U32(0).U32(0).U32(output);
        Bytes fields;
        fields.U32(0).U32(display.claimed_monitors ? display.claimed_monitors : 1).U32(1);
        Send(Reply(sequence, 0, fields, lists));
        return;
    }
    case 31: // GetOutputPrimary
        Send(Reply(sequence, 0, Bytes().U32(output)));
        return;
    case 20: { // GetCrtcInfo
        if (Get32(request + 4) != crtc) {
            // The second RandR error, 147 + 1 = 148, is BadCrtc, and the bad id goes back with it.
            Send(ErrorReply(sequence, randr_first_error + 1, Get32(request + 4), randr_opcode, 20));
            return;
        }
        Bytes fields;
        fields.U32(1).U16(0).U16(0).U16(display.crtc_width).U16(display.crtc_height);
        fields.U32(mode).U16(1).U16(1);
        fields.U16(display.claimed_crtc_outputs ? display.claimed_crtc_outputs : 1).U16(1);
        // The output appears twice: once in the list of those connected to the CRTC, once in the
        // list of those possible.
        Send(Reply(sequence, 0, fields, Bytes().U32(output).U32(output)));
        return;
    }
    default:
        seen.unknown.push_back(opcode);
        return;
    }
}

void FakeServer::Send(const std::vector<uint8_t>& bytes)
{
    outbox.insert(outbox.end(), bytes.begin(), bytes.end());
}

bool FakeServer::Flush()
{
    size_t sent = 0;
    while (sent < outbox.size()) {
        // A socket takes as much as it has room for, so the loop sends the rest. MSG_NOSIGNAL
        // turns a client that has gone into an error return; SIGPIPE would end the whole test
        // process.
        ssize_t done = send(client_fd, outbox.data() + sent, outbox.size() - sent, MSG_NOSIGNAL);
        if (done <= 0)
            return false;
        sent += size_t(done);
    }
    outbox.clear();
    return true;
}

} // namespace x11test
