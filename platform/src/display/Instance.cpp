#include "display/Instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nelk::display {

namespace {

// FNV-1a: a short, stable name for what may be a long path and signature.
uint64 Hash(const std::string& text)
{
    uint64 hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

int64 ReadPid(int descriptor)
{
    char text[32] = {};
    ssize_t got = pread(descriptor, text, sizeof text - 1, 0);
    if (got <= 0)
        return -1;
    char* end = nullptr;
    long long pid = std::strtoll(text, &end, 10);
    return pid > 0 && end != text ? int64(pid) : -1;
}

} // namespace

std::string InstanceName(const char* signature)
{
    return std::string("NELK_APPLICATION_") + (signature ? signature : "");
}

std::string WaylandLockPath(const char* signature)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const char* name = getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        name = "wayland-0";
    std::string socket;
    if (name[0] == '/')
        socket = name;
    else if (runtime && *runtime)
        socket = std::string(runtime) + "/" + name;
    else
        return "";
    // The compositor by its socket's real path, so that a relative and an absolute name of one
    // socket are one seat.
    if (char* real = realpath(socket.c_str(), nullptr)) {
        socket = real;
        std::free(real);
    }
    // The lock lies in the runtime folder, else beside the socket (whose path has a slash).
    size_t slash = socket.rfind('/');
    std::string folder = runtime && *runtime ? std::string(runtime) : socket.substr(0, slash);
    char leaf[64];
    std::snprintf(leaf, sizeof leaf, "/nelk-%016llx.lock",
        static_cast<unsigned long long>(Hash(socket + '\n' + InstanceName(signature))));
    return folder + leaf;
}

int ClaimLockFile(const std::string& path, int64* holder)
{
    *holder = 0;
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return -2;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        if (held)
            *holder = ReadPid(descriptor);
        close(descriptor);
        return held ? -1 : -2;
    }
    char text[32];
    int length = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(getpid()));
    if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, text, size_t(length), 0) != length) {
        // The lock holds all the same; only the pid is not told.
    }
    return descriptor;
}

int64 LockFileHolder(const std::string& path)
{
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return 0;
    int64 holder = 0;
    if (flock(descriptor, LOCK_SH | LOCK_NB) == 0)
        flock(descriptor, LOCK_UN);
    else if (errno == EWOULDBLOCK)
        holder = ReadPid(descriptor);
    close(descriptor);
    return holder;
}

} // namespace nelk::display
