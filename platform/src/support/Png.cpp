#include "support/Png.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <png.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace nelk::detail {

namespace {

typedef int (*WriteFunction)(png_imagep image, FILE* file, int convert_to_8bit, const void* buffer,
    png_int_32 row_stride, const void* colormap);

// Only a snapshot needs libpng, so it is loaded on the first one rather than with the kit:
// a program that writes no snapshot never maps it.
WriteFunction Writer()
{
    static WriteFunction writer = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        void* library = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
        if (library)
            writer = reinterpret_cast<WriteFunction>(dlsym(library, "png_image_write_to_stdio"));
    });
    return writer;
}

status_t Fail(PngFailure* failure, status_t status, int error, std::string why)
{
    if (failure) {
        failure->error = error;
        failure->why = std::move(why);
    }
    return status;
}

status_t StatusOfError(int error)
{
    switch (error) {
    case ENOENT:
        return N_ENTRY_NOT_FOUND;
    case ENOTDIR:
        return N_NOT_A_DIRECTORY;
    case EISDIR:
        return N_IS_A_DIRECTORY;
    case EACCES:
    case EPERM:
    case EROFS:
        return N_NOT_ALLOWED;
    case ENOMEM:
        return N_NO_MEMORY;
    default:
        return N_ERROR;
    }
}

// The system's words for an error; strerrordesc_np, unlike strerror, is safe on any thread.
status_t SystemFailure(PngFailure* failure, int error)
{
    const char* words = strerrordesc_np(error);
    return Fail(
        failure, StatusOfError(error), error, words ? words : "error " + std::to_string(error));
}

std::string KindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "not a regular file";
}

status_t Encode(int32 width, int32 height, const uint32* pixels, int32 stride, std::string* bytes,
    PngFailure* failure)
{
    if (width <= 0 || height <= 0 || !pixels || stride < width)
        return Fail(failure, N_BAD_VALUE, 0, "no picture to write");
    WriteFunction write = Writer();
    if (!write)
        return Fail(failure, N_NOT_SUPPORTED, 0, "libpng16.so.16 cannot be loaded");
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    // 0xAARRGGBB in memory on a little-endian machine is B, G, R, A.
    static_assert(std::endian::native == std::endian::little);
    image.format = PNG_FORMAT_BGRA;
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (!memory)
        return SystemFailure(failure, errno);
    bool encoded = write(&image, memory, 0, pixels, png_int_32(stride) * 4, nullptr) != 0;
    encoded = std::fclose(memory) == 0 && encoded;
    if (encoded)
        bytes->assign(buffer, size);
    std::free(buffer);
    return encoded ? N_OK : Fail(failure, N_NO_MEMORY, ENOMEM, "the picture could not be encoded");
}

// A reader that has gone away raises SIGPIPE, which would end the whole program: it is held
// in this thread for the write, and the one that the write raised is taken back.
class HeldBrokenPipe {
public:
    HeldBrokenPipe()
    {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &saved);
        sigset_t pending;
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~HeldBrokenPipe()
    {
        if (raised && !was_pending) {
            timespec now {};
            sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    void Raised() { raised = true; }

private:
    sigset_t pipe;
    sigset_t saved;
    bool was_pending = false;
    bool raised = false;
};

// Writes every byte; a descriptor that does not block is waited for at most timeout_ms at a
// time (-1: without a bound) until it takes more.
status_t WriteAll(int descriptor, const std::string& bytes, int32 timeout_ms, PngFailure* failure)
{
    HeldBrokenPipe held;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (count > 0) {
            done += size_t(count);
            continue;
        }
        int error = count < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            pollfd room = { descriptor, POLLOUT, 0 };
            int ready = poll(&room, 1, timeout_ms);
            if (ready == 0)
                return Fail(failure, N_TIMED_OUT, ETIMEDOUT,
                    "nothing took the picture within " + std::to_string(timeout_ms) + " ms");
            if (ready < 0 && errno != EINTR)
                return SystemFailure(failure, errno);
            continue;
        }
        if (error == EPIPE)
            held.Raised();
        return SystemFailure(failure, error);
    }
    return N_OK;
}

status_t CloseWritten(int descriptor, status_t status, PngFailure* failure)
{
    // Some file systems report a full disk only when the file is closed.
    if (close(descriptor) != 0 && status == N_OK && errno != EINTR)
        return SystemFailure(failure, errno);
    return status;
}

void Pause(int32 milliseconds)
{
    timespec pause { 0, long(milliseconds) * 1000000L };
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
}

// A device, a FIFO or a terminal, written where it is, as a shell's redirection writes it.
// NOTE: a FIFO opened for writing waits for a reader, for good if none comes; opened without
// blocking it says ENXIO until one is there, so the wait is bounded by looking again.
status_t WriteInPlace(
    const char* path, bool fifo, const std::string& bytes, int32 timeout_ms, PngFailure* failure)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int descriptor;
    for (;;) {
        descriptor = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (descriptor >= 0)
            break;
        int error = errno;
        if (error == EINTR)
            continue;
        if (error != ENXIO || !fifo)
            return SystemFailure(failure, error);
        if (std::chrono::steady_clock::now() >= deadline)
            return Fail(failure, N_TIMED_OUT, ETIMEDOUT,
                "a FIFO that no program read within " + std::to_string(timeout_ms) + " ms");
        Pause(10);
    }
    return CloseWritten(descriptor, WriteAll(descriptor, bytes, timeout_ms, failure), failure);
}

// A regular file written where it is, emptied first: for a file in a folder that takes no
// new name.
status_t Overwrite(const std::string& target, const std::string& bytes, PngFailure* failure)
{
    int descriptor = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return SystemFailure(failure, errno);
    return CloseWritten(descriptor, WriteAll(descriptor, bytes, -1, failure), failure);
}

// Makes ".NAME.XXXXXX" in folder, a name nobody can foresee, never through a link someone
// planted (O_EXCL refuses any name that is there, links included). With 0666 the umask
// decides a new file's mode, as for any program's output.
int CreateBeside(const std::string& folder, const std::string& name, std::string* partial)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[8] = {};
        if (getrandom(random, sizeof(random), GRND_NONBLOCK) != ssize_t(sizeof(random))) {
            uint64 mixed = uint64(std::chrono::steady_clock::now().time_since_epoch().count())
                ^ (uint64(getpid()) << 32) ^ (uint64(attempt) * 0x9e3779b97f4a7c15ull);
            std::memcpy(random, &mixed, sizeof(random));
        }
        std::string suffix;
        for (unsigned char byte : random)
            suffix += letters[byte % (sizeof(letters) - 1)];
        *partial = folder + "." + name + "." + suffix;
        int descriptor
            = open(partial->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// The picture written whole beside target, then renamed over it: a reader never sees half a
// picture. An existing file's mode (and owner, where the system lets us) is kept.
status_t Replace(const std::string& target, const struct stat* existing, bool may_overwrite,
    const std::string& bytes, PngFailure* failure)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return SystemFailure(failure, EISDIR);
    std::string partial;
    int descriptor = CreateBeside(folder, name, &partial);
    if (descriptor < 0) {
        int error = errno;
        if (existing && may_overwrite && (error == EACCES || error == EPERM))
            return Overwrite(target, bytes, failure);
        if (error == ENOENT)
            return Fail(failure, N_ENTRY_NOT_FOUND, error, "no such folder");
        return SystemFailure(failure, error);
    }
    if (existing) {
        fchmod(descriptor, existing->st_mode & 0777);
        // Only root may give a file away; anyone else's replacement is simply theirs.
        if (fchown(descriptor, existing->st_uid, existing->st_gid) != 0) { }
    }
    status_t status = CloseWritten(descriptor, WriteAll(descriptor, bytes, -1, failure), failure);
    if (status == N_OK && std::rename(partial.c_str(), target.c_str()) != 0)
        status = SystemFailure(failure, errno);
    if (status != N_OK)
        unlink(partial.c_str());
    return status;
}

// Where a link that leads to nothing yet would have a new file made, as a shell's redirection
// makes it: the end of its chain, each relative target read from the folder of its link.
status_t EndOfLinks(const std::string& path, std::string* end, PngFailure* failure)
{
    std::string at = path;
    for (int hop = 0; hop < 40; hop++) {
        struct stat found;
        if (lstat(at.c_str(), &found) != 0 || !S_ISLNK(found.st_mode)) {
            *end = at;
            return N_OK;
        }
        char buffer[4096];
        ssize_t length = readlink(at.c_str(), buffer, sizeof(buffer));
        if (length < 0 || size_t(length) >= sizeof(buffer))
            return SystemFailure(failure, length < 0 ? errno : ENAMETOOLONG);
        std::string next(buffer, size_t(length));
        if (next.empty())
            return SystemFailure(failure, ENOENT);
        size_t slash = at.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = at.substr(0, slash + 1) + next;
        at = next;
    }
    return SystemFailure(failure, ELOOP);
}

} // namespace

status_t WritePngFile(const char* path, int32 width, int32 height, const uint32* pixels,
    int32 stride, PngTarget target, int32 timeout_ms, PngFailure* failure)
{
    if (!path || *path == '\0')
        return Fail(failure, N_BAD_VALUE, 0, "no file name");
    // What is at the path decides how it is written. It is looked at before the picture is
    // encoded, so that a refusal costs nothing.
    enum { create, replace, in_place } how = create;
    std::string destination = path;
    struct stat found;
    bool exists = false;
    if (target == PngTarget::RegularFileOnly) {
        if (lstat(path, &found) == 0) {
            if (!S_ISREG(found.st_mode))
                return Fail(failure, N_BAD_TYPE, 0, KindOf(found.st_mode));
            exists = true;
            how = replace;
        } else if (errno != ENOENT) {
            return SystemFailure(failure, errno);
        }
    } else if (stat(path, &found) == 0) {
        if (S_ISDIR(found.st_mode))
            return SystemFailure(failure, EISDIR);
        if (S_ISSOCK(found.st_mode))
            return Fail(failure, N_BAD_TYPE, 0, KindOf(found.st_mode));
        exists = S_ISREG(found.st_mode);
        how = exists ? replace : in_place;
        struct stat link;
        if (exists && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            // The file that the link leads to is replaced, in its own folder; the link stays.
            char* real = realpath(path, nullptr);
            if (!real)
                return SystemFailure(failure, errno);
            destination = real;
            std::free(real);
        }
    } else if (errno == ENOENT) {
        if (status_t status = EndOfLinks(path, &destination, failure); status != N_OK)
            return status;
    } else {
        return SystemFailure(failure, errno);
    }

    std::string bytes;
    if (status_t status = Encode(width, height, pixels, stride, &bytes, failure); status != N_OK)
        return status;
    if (how == in_place)
        return WriteInPlace(path, S_ISFIFO(found.st_mode), bytes, timeout_ms, failure);
    return Replace(
        destination, exists ? &found : nullptr, target == PngTarget::Anywhere, bytes, failure);
}

status_t WritePngDescriptor(int descriptor, int32 width, int32 height, const uint32* pixels,
    int32 stride, PngFailure* failure)
{
    if (descriptor < 0)
        return Fail(failure, N_BAD_VALUE, EBADF, "no descriptor");
    std::string bytes;
    if (status_t status = Encode(width, height, pixels, stride, &bytes, failure); status != N_OK)
        return status;
    return WriteAll(descriptor, bytes, -1, failure);
}

} // namespace nelk::detail
