// Helpers shared by the bar's fixture add-ons.
#pragma once

#include <nelk/nelk.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace fixture {

// The path of the module's own file, as the host lent it during create_module.
inline bool PathOf(NEntry* entry, char* buffer, size_t size)
{
    NPath path;
    if (entry->GetPath(&path) != N_OK || std::strlen(path.Path()) >= size)
        return false;
    std::strcpy(buffer, path.Path());
    return true;
}

// Appends one line to a file; plain POSIX calls, so it works from a static destructor.
inline void AppendLine(const char* path, const char* line)
{
    int file = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0)
        return;
    char buffer[4200];
    size_t length = std::strlen(line);
    if (length > sizeof(buffer) - 2)
        length = sizeof(buffer) - 2;
    std::memcpy(buffer, line, length);
    buffer[length] = '\n';
    ssize_t written = write(file, buffer, length + 1);
    (void)written;
    close(file);
}

// Reads "<width>x<height>" from the end of a file name such as "a_30.5x15.so".
inline bool SizeFromName(const char* path, float* width, float* height)
{
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* start = std::strrchr(name, '_');
    start = start ? start + 1 : name;
    char* end = nullptr;
    *width = std::strtof(start, &end);
    if (end == start || *end != 'x')
        return false;
    const char* second = end + 1;
    *height = std::strtof(second, &end);
    return end != second;
}

} // namespace fixture

namespace fixture {

// A module's log, "<its file>.log", that outlives its views: the image's unloading writes
// "unloaded" into it from a static destructor. Each module that includes this has its own.
struct LifeLog {
    char module[4096] = {};
    char path[4200] = {};

    // In create_module: the module's own path, and first_line in its log. False when the
    // entry has no path, and create_module should decline.
    bool Start(NEntry* entry, const char* first_line)
    {
        if (!PathOf(entry, module, sizeof(module)))
            return false;
        std::strcpy(path, module);
        std::strcat(path, ".log");
        Write(first_line);
        return true;
    }
    void Write(const char* line) const
    {
        if (path[0])
            AppendLine(path, line);
    }
    ~LifeLog() { Write("unloaded"); }
};

// A 20 x 10 view with a worker thread of its own, started once the view is in a window. The
// worker runs Work until Stopping(); the view's destructor must call Stop, which joins it,
// before anything else of the view goes, as a module must.
class ThreadedView : public NView {
public:
    ThreadedView(const char* name, uint32 flags)
        : NView(NRect(0, 0, 20, 10), name, N_FOLLOW_LEFT | N_FOLLOW_TOP, flags)
    {
    }

    void AttachedToWindow() override
    {
        if (!worker.joinable())
            worker = std::thread([this] { Work(); });
    }

protected:
    virtual void Work() = 0;
    bool Stopping() const { return stop.load(); }
    void Stop()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread worker;
};

} // namespace fixture
