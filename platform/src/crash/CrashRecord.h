// What the crash guard hands the program it starts again: the modules left out, how many
// restarts came before, and when the last one was. It travels in one environment variable,
// which the kit reads and removes while it is being loaded, before main, so that the
// restarted program sees it and none of its children ever does. A program started anew has
// no record: nothing is left out.
//
// The text is "1;<restarts>;<last restart>;" and then, for each module left out,
// "<device>,<inode>,<length>:<path>;", numbers in decimal, the time in nanoseconds of the
// monotonic clock. A path goes by its length, so any byte but NUL may be in it. A record
// that is not whole and well-formed in every part counts as none: a stray variable can at
// worst let every module in.
//
// Formatting runs in a signal handler: it writes into the caller's buffer, allocates nothing
// and calls nothing that is not async-signal-safe.
#pragma once

#include <nelk/status.h>

#include <climits>
#include <cstddef>

namespace nelk::detail {

inline constexpr const char crash_record_variable[] = "NELK_CRASH_RECORD";

struct CrashRecord {
    // Beyond this many, a crash takes the default action: the record stays well below the
    // kernel's limit on one environment string (128 KiB) with paths of PATH_MAX.
    static constexpr int most_left_out = 16;

    struct LeftOut {
        uint64 device = 0;
        uint64 inode = 0;
        char path[PATH_MAX] = {};
    };

    int32 restarts = 0;
    int64 last_restart = 0; // CLOCK_MONOTONIC nanoseconds; 0 before any restart
    int32 count = 0;
    LeftOut left_out[most_left_out];
};

// The longest text a record formats to.
inline constexpr size_t longest_crash_record
    = 64 + CrashRecord::most_left_out * (3 * 21 + PATH_MAX);

// Reads a record's text; false, with record emptied, when it is not whole and well-formed.
bool ParseCrashRecord(const char* text, CrashRecord* record);

// Writes a record's text and a NUL into buffer; the text's length, or 0 when it does not fit
// in size bytes. Async-signal-safe.
size_t FormatCrashRecord(const CrashRecord& record, char* buffer, size_t size);

// Whether the file at path, with this device and inode, is left out: either the same file
// (by device and inode, under any name) or the same path (whatever file is there now).
bool IsLeftOut(const CrashRecord& record, const char* path, uint64 device, uint64 inode);

} // namespace nelk::detail
