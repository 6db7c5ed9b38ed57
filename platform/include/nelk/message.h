// Messages and message filters.
//
// An NMessage is a 32-bit code (`what`, four characters such as 'LIzm', which message_code
// spells without a warning) with named, typed fields. A name may hold several values of one type,
// reached by index. Messages are plain values: copying one copies its fields. Constructing a
// message touches no state of the kit, so a static message may be made before main runs.
//
// An NMessageFilter looks at messages before they reach their target. It is built for one
// code, or for every code, and either overrides Filter or is given a hook function.
#pragma once

#include <nelk/geometry.h>

#include <memory>
#include <string>
#include <vector>

class NHandler;
class NLooper;
class NMessageFilter;

// The code of four characters, as the four-character literal 'mint' is: the first character
// in the high byte. message_code("mint") == 'mint', and it may stand wherever a constant may
// (a case label, a constant of a class), without the warning that compilers give for a
// character literal of several characters (-Wmultichar, on by default in GCC and Clang).
// Anything but four characters does not compile.
constexpr uint32 message_code(const char (&code)[5])
{
    return uint32(uint8(code[0])) << 24 | uint32(uint8(code[1])) << 16 | uint32(uint8(code[2])) << 8
        | uint32(uint8(code[3]));
}

enum type_code : uint32 {
    N_ANY_TYPE = 0x414E5954 /* 'ANYT' */,
    N_INT32_TYPE = 0x4C4F4E47 /* 'LONG' */,
    N_BOOL_TYPE = 0x424F4F4C /* 'BOOL' */,
    N_FLOAT_TYPE = 0x464C4F54 /* 'FLOT' */,
    N_POINT_TYPE = 0x42504E54 /* 'BPNT' */,
    N_RECT_TYPE = 0x52454354 /* 'RECT' */,
    N_POINTER_TYPE = 0x504E5452 /* 'PNTR' */,
    N_STRING_TYPE = 0x43535452 /* 'CSTR' */,
};

namespace nelk::detail {
struct MessageField;
struct MessageAccess;
} // namespace nelk::detail

class NELK_API NMessage {
public:
    uint32 what = 0;

    NMessage();
    explicit NMessage(uint32 what);
    NMessage(const NMessage& other);
    NMessage& operator=(const NMessage& other);
    NMessage(NMessage&& other) noexcept;
    NMessage& operator=(NMessage&& other) noexcept;
    virtual ~NMessage();

    status_t AddInt32(const char* name, int32 value);
    status_t AddBool(const char* name, bool value);
    status_t AddFloat(const char* name, float value);
    status_t AddPoint(const char* name, NPoint value);
    status_t AddRect(const char* name, NRect value);
    status_t AddPointer(const char* name, const void* value);
    status_t AddString(const char* name, const char* value);

    // Find fails with N_NAME_NOT_FOUND when the name is absent, N_BAD_TYPE when it holds
    // another type and N_BAD_INDEX when it holds fewer values; the output is left alone then.
    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindBool(const char* name, bool* value) const;
    status_t FindBool(const char* name, int32 index, bool* value) const;
    status_t FindFloat(const char* name, float* value) const;
    status_t FindFloat(const char* name, int32 index, float* value) const;
    status_t FindPoint(const char* name, NPoint* value) const;
    status_t FindPoint(const char* name, int32 index, NPoint* value) const;
    status_t FindRect(const char* name, NRect* value) const;
    status_t FindRect(const char* name, int32 index, NRect* value) const;
    status_t FindPointer(const char* name, void** value) const;
    status_t FindPointer(const char* name, int32 index, void** value) const;
    // The string stays valid while the message keeps the field unchanged.
    status_t FindString(const char* name, const char** value) const;
    status_t FindString(const char* name, int32 index, const char** value) const;
    status_t FindString(const char* name, std::string* value) const;

    // Replace changes an existing value and fails as Find does when there is none.
    status_t ReplaceInt32(const char* name, int32 value);
    status_t ReplaceInt32(const char* name, int32 index, int32 value);
    status_t ReplaceBool(const char* name, bool value);
    status_t ReplaceFloat(const char* name, float value);
    status_t ReplacePoint(const char* name, NPoint value);
    status_t ReplaceRect(const char* name, NRect value);
    status_t ReplacePointer(const char* name, const void* value);
    status_t ReplaceString(const char* name, const char* value);

    // Type and number of values of a name; N_NAME_NOT_FOUND when absent.
    status_t GetInfo(const char* name, type_code* type, int32* count = nullptr) const;
    bool HasName(const char* name) const;
    int32 CountNames() const;
    bool IsEmpty() const;
    status_t RemoveName(const char* name);
    void MakeEmpty();

    // A message posted with a reply handler can be answered: the reply goes to that handler's
    // looper, targeted at that handler, and is dropped when the handler has gone.
    bool IsReplyExpected() const;
    status_t SendReply(const NMessage& reply) const;
    status_t SendReply(uint32 what) const;

private:
    friend class NLooper;
    friend struct nelk::detail::MessageAccess;

    const nelk::detail::MessageField* Lookup(const char* name) const;
    nelk::detail::MessageField* Lookup(const char* name);
    nelk::detail::MessageField& FieldFor(const char* name, type_code type, status_t* status);

    std::vector<nelk::detail::MessageField> fields;
    uint64 reply_looper = 0;
    uint64 reply_handler = 0;
};

enum filter_result {
    N_SKIP_MESSAGE = 0,
    N_DISPATCH_MESSAGE = 1,
};

typedef filter_result (*filter_hook)(NMessage* message, NHandler** target, NMessageFilter* filter);

// A filter sees each message of its code (or of every code when built without one) before
// the message reaches its target, on the looper's thread with the looper locked. It may point
// *target at another handler of the same looper, or skip the message.
class NELK_API NMessageFilter {
public:
    NMessageFilter();
    explicit NMessageFilter(uint32 what, filter_hook hook = nullptr);
    explicit NMessageFilter(filter_hook hook);
    virtual ~NMessageFilter();

    // The default calls the hook function when there is one and dispatches otherwise.
    virtual filter_result Filter(NMessage* message, NHandler** target);

    bool FiltersAnyCommand() const { return any_command; }
    uint32 Command() const { return what; }
    filter_hook FilterFunction() const { return hook; }
    // The looper or handler that holds this filter, or null.
    NLooper* Looper() const { return looper; }

private:
    friend class NLooper;
    friend class NHandler;

    uint32 what = 0;
    bool any_command = true;
    filter_hook hook = nullptr;
    NLooper* looper = nullptr;
};
