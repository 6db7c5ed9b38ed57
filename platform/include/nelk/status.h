// Basic integer names and status codes shared by every part of the kit.
//
// Statuses, not exceptions, cross the kit's public interface: every operation that can fail
// returns a status_t, N_OK (0) on success and a negative code otherwise.
#pragma once

#include <cstdint>

// What the kit exports. libnelk.so is built with hidden visibility: its calls to itself and
// its own data bind inside it, and cost the dynamic loader nothing at start-up. What these
// headers declare carries NELK_API, and is what programs and modules link against.
#define NELK_API __attribute__((visibility("default")))

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int32 thread_id;
typedef int32 image_id;
typedef int64 bigtime_t;

enum : status_t {
    N_OK = 0,
    N_NO_ERROR = 0,
    N_ERROR = -1,
    N_BAD_VALUE = -2,
    N_NO_MEMORY = -3,
    N_ENTRY_NOT_FOUND = -4,
    N_NOT_A_DIRECTORY = -5,
    N_FILE_EXISTS = -6,
    N_BAD_IMAGE_ID = -7,
    N_MISSING_SYMBOL = -8,
    N_TIMED_OUT = -9,
    N_INTERRUPTED = -10,
    N_NO_INIT = -11,
    N_BAD_TYPE = -12,
    N_NAME_NOT_FOUND = -13,
    N_NOT_ALLOWED = -14,
    N_MISMATCHED_VALUES = -15,
    N_BAD_INDEX = -16,
    N_IS_A_DIRECTORY = -17,
    N_BAD_HANDLER = -18,
    N_NOT_SUPPORTED = -19,
    N_NOT_AN_ADD_ON = -20, // no shared object for this process
    N_ABI_MISMATCH = -21, // an add-on built against another ABI of the kit (nelk/version.h)
    N_LOAD_FAILED = -22, // the dynamic loader refused an add-on: a library or a symbol is missing
    N_DECLINED = -23, // a module made no view
    N_WOULD_BLOCK = -24, // a looper's queue is full: the message was not queued (nelk/app.h)
};

// A few words for a status, for messages: "not found" for N_ENTRY_NOT_FOUND. Never null; a
// code the kit does not know reads "unknown status".
NELK_API const char* status_text(status_t status);
