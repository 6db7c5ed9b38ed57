/*
 * Keeps a message's data as a list of named fields, each with one type code and a row of values.
 * Adding goes through FieldFor, which finds or makes the field; finding and replacing go through
 * Lookup and then FindValue or ReplaceAt, which check name, type and index in that order. TypeOf
 * ties each stored C++ type to its code, and that check has to pass before a value is read out of
 * its variant. Replies are posted to the looper and handler tokens the message carries.
 */
#include "app/Queue.h"

#include <nelk/message.h>

#include <cstring>
#include <variant>

namespace nelk::detail {

typedef std::variant<int32, bool, float, NPoint, NRect, const void*, std::string> FieldValue;

// Each value must hold the alternative that matches type: FindValue checks only type before it
// calls std::get, which throws on a mismatch.
struct MessageField {
    std::string name;
    type_code type;
    std::vector<FieldValue> values;
};

struct MessageAccess {
    static const std::vector<MessageField>& Fields(const NMessage& message)
    {
        return message.fields;
    }
};

// Estimates a message's memory from sizes, not capacities. One field named "x" with two int32
// values counts sizeof(NMessage) + sizeof(MessageField) + 1 + 2 * sizeof(FieldValue).
size_t MessageBytes(const NMessage& message)
{
    size_t bytes = sizeof(NMessage);
    for (const MessageField& field : MessageAccess::Fields(message)) {
        bytes
            += sizeof(MessageField) + field.name.size() + field.values.size() * sizeof(FieldValue);
        for (const FieldValue& value : field.values) {
            // Text is counted on top of its variant slot, so 1000 characters add 1000 bytes. What
            // a stored pointer points to is not counted.
            if (auto* text = std::get_if<std::string>(&value))
                bytes += text->size();
        }
    }
    return bytes;
}

} // namespace nelk::detail

using nelk::detail::FieldValue;
using nelk::detail::MessageField;

namespace {

// The general template has no body, so using a type without a code breaks the build instead of
// yielding a wrong code.
template <typename T> constexpr type_code TypeOf();
template <> constexpr type_code TypeOf<int32>()
{
    return N_INT32_TYPE;
}
template <> constexpr type_code TypeOf<bool>()
{
    return N_BOOL_TYPE;
}
template <> constexpr type_code TypeOf<float>()
{
    return N_FLOAT_TYPE;
}
template <> constexpr type_code TypeOf<NPoint>()
{
    return N_POINT_TYPE;
}
template <> constexpr type_code TypeOf<NRect>()
{
    return N_RECT_TYPE;
}
template <> constexpr type_code TypeOf<const void*>()
{
    return N_POINTER_TYPE;
}
template <> constexpr type_code TypeOf<std::string>()
{
    return N_STRING_TYPE;
}

// Hands out a pointer into the field, not a copy; it lasts only until the message's fields change.
// On failure *value is left as it was.
template <typename T> status_t FindValue(const MessageField* field, int32 index, const T** value)
{
    if (!field)
        return N_NAME_NOT_FOUND;
    if (field->type != TypeOf<T>())
        return N_BAD_TYPE;
    // The sign is tested before the cast, since -1 as size_t would be huge. With two values,
    // indexes 0 and 1 pass, while -1 and 2 give N_BAD_INDEX.
    if (index < 0 || size_t(index) >= field->values.size())
        return N_BAD_INDEX;
    *value = &std::get<T>(field->values[size_t(index)]);
    return N_OK;
}

} // namespace

NMessage::NMessage()
{
}

NMessage::NMessage(uint32 what)
    : what(what)
{
}

// Defaulted here and not in the class, because MessageField is a complete type only in this file.
// A copy takes the reply address along with the fields.
NMessage::NMessage(const NMessage& other) = default;
NMessage& NMessage::operator=(const NMessage& other) = default;
NMessage::NMessage(NMessage&& other) noexcept = default;
NMessage& NMessage::operator=(NMessage&& other) noexcept = default;
NMessage::~NMessage() = default;

// Searches from the front, comparing exact names. A null name finds nothing, so finding or
// replacing with one ends in N_NAME_NOT_FOUND.
const MessageField* NMessage::Lookup(const char* name) const
{
    if (!name)
        return nullptr;
    for (auto& field : fields) {
        if (field.name == name)
            return &field;
    }
    return nullptr;
}

MessageField* NMessage::Lookup(const char* name)
{
    // The const overload does the search; its result may lose the const because this object was
    // reached through a non-const pointer.
    return const_cast<MessageField*>(static_cast<const NMessage*>(this)->Lookup(name));
}

// Finds the field to add to, or makes an empty one, which keeps names unique. The reference is to
// be written through only when *status is N_OK, and only before another field is added, since
// push_back may move them all.
MessageField& NMessage::FieldFor(const char* name, type_code type, status_t* status)
{
    // A reference must refer to something even when there is no name; this shared stand-by is
    // returned only with N_BAD_VALUE.
    static MessageField none;
    *status = N_OK;
    if (!name) {
        *status = N_BAD_VALUE;
        return none;
    }
    if (auto* field = Lookup(name)) {
        if (field->type != type)
            *status = N_BAD_TYPE;
        return *field;
    }
    fields.push_back(MessageField { name, type, {} });
    return fields.back();
}

namespace {

// Overwrites an existing value and never adds a field or a value. Stored is named by the caller
// and picks both the type code to check and the variant alternative to write.
template <typename Stored, typename T> status_t ReplaceAt(MessageField* field, int32 index, T value)
{
    if (!field)
        return N_NAME_NOT_FOUND;
    if (field->type != TypeOf<Stored>())
        return N_BAD_TYPE;
    if (index < 0 || size_t(index) >= field->values.size())
        return N_BAD_INDEX;
    field->values[size_t(index)] = Stored(value);
    return N_OK;
}

} // namespace

// The conversion to Stored comes before the value enters the variant, so the alternative chosen
// always agrees with the code passed to FieldFor.
#define NELK_ADD(Function, T, Stored)                                                              \
    status_t NMessage::Function(const char* name, T value)                                         \
    {                                                                                              \
        status_t status;                                                                           \
        auto& field = FieldFor(name, TypeOf<Stored>(), &status);                                   \
        if (status == N_OK)                                                                        \
            field.values.emplace_back(Stored(value));                                              \
        return status;                                                                             \
    }

// The macros write Stored(value), which needs a type spelled as one name; const void* would not
// parse there.
typedef const void* ConstPointer;
NELK_ADD(AddInt32, int32, int32)
NELK_ADD(AddBool, bool, bool)
NELK_ADD(AddFloat, float, float)
NELK_ADD(AddPoint, NPoint, NPoint)
NELK_ADD(AddRect, NRect, NRect)
NELK_ADD(AddPointer, const void*, ConstPointer)

status_t NMessage::AddString(const char* name, const char* value)
{
    // Checked before FieldFor, so a null string leaves no empty field behind.
    if (!value)
        return N_BAD_VALUE;
    status_t status;
    auto& field = FieldFor(name, N_STRING_TYPE, &status);
    // The explicit std::string matters: a bare const char* would convert to the variant's const
    // void* alternative instead.
    if (status == N_OK)
        field.values.emplace_back(std::string(value));
    return status;
}

// Defines two overloads, one with an index and one that reads index 0. The output is written only
// on success, so callers can preset a default.
#define NELK_FIND(Function, T, Stored, Convert)                                                    \
    status_t NMessage::Function(const char* name, int32 index, T* value) const                     \
    {                                                                                              \
        if (!value)                                                                                \
            return N_BAD_VALUE;                                                                    \
        const Stored* stored;                                                                      \
        status_t status = FindValue(Lookup(name), index, &stored);                                 \
        if (status == N_OK)                                                                        \
            *value = Convert;                                                                      \
        return status;                                                                             \
    }                                                                                              \
    status_t NMessage::Function(const char* name, T* value) const                                  \
    {                                                                                              \
        return Function(name, 0, value);                                                           \
    }

// FindString returns a pointer to the message's own characters, and FindPointer drops the const
// added for storage.
NELK_FIND(FindInt32, int32, int32, *stored)
NELK_FIND(FindBool, bool, bool, *stored)
NELK_FIND(FindFloat, float, float, *stored)
NELK_FIND(FindPoint, NPoint, NPoint, *stored)
NELK_FIND(FindRect, NRect, NRect, *stored)
NELK_FIND(FindPointer, void*, ConstPointer, const_cast<void*>(*stored))
NELK_FIND(FindString, const char*, std::string, stored->c_str())

status_t NMessage::FindString(const char* name, std::string* value) const
{
    const char* found;
    status_t status = FindString(name, &found);
    // Copies the text, so it outlives the message. A null value is allowed here and merely tests
    // that the string exists.
    if (status == N_OK && value)
        *value = found;
    return status;
}

status_t NMessage::ReplaceInt32(const char* name, int32 index, int32 value)
{
    return ReplaceAt<int32>(Lookup(name), index, value);
}
status_t NMessage::ReplaceInt32(const char* name, int32 value)
{
    return ReplaceAt<int32>(Lookup(name), 0, value);
}
status_t NMessage::ReplaceBool(const char* name, bool value)
{
    return ReplaceAt<bool>(Lookup(name), 0, value);
}
status_t NMessage::ReplaceFloat(const char* name, float value)
{
    return ReplaceAt<float>(Lookup(name), 0, value);
}
status_t NMessage::ReplacePoint(const char* name, NPoint value)
{
    return ReplaceAt<NPoint>(Lookup(name), 0, value);
}
status_t NMessage::ReplaceRect(const char* name, NRect value)
{
    return ReplaceAt<NRect>(Lookup(name), 0, value);
}
status_t NMessage::ReplacePointer(const char* name, const void* value)
{
    return ReplaceAt<const void*>(Lookup(name), 0, value);
}
status_t NMessage::ReplaceString(const char* name, const char* value)
{
    if (!value)
        return N_BAD_VALUE;
    return ReplaceAt<std::string>(Lookup(name), 0, std::string(value));
}

status_t NMessage::GetInfo(const char* name, type_code* type, int32* count) const
{
    const MessageField* field = Lookup(name);
    if (!field)
        return N_NAME_NOT_FOUND;
    if (type)
        *type = field->type;
    if (count)
        *count = int32(field->values.size());
    return N_OK;
}

bool NMessage::HasName(const char* name) const
{
    return Lookup(name) != nullptr;
}
int32 NMessage::CountNames() const
{
    return int32(fields.size());
}
bool NMessage::IsEmpty() const
{
    return fields.empty();
}

status_t NMessage::RemoveName(const char* name)
{
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // Testing name first keeps a null from reaching the std::string comparison; the loop then
        // runs out and reports N_NAME_NOT_FOUND.
        if (name && it->name == name) {
            fields.erase(it);
            return N_OK;
        }
    }
    return N_NAME_NOT_FOUND;
}

// Drops the fields only; what and the reply address stay.
void NMessage::MakeEmpty()
{
    fields.clear();
}

bool NMessage::IsReplyExpected() const
{
    return reply_looper != 0;
}

// Sending leaves the reply address in place, so IsReplyExpected stays true afterwards.
status_t NMessage::SendReply(const NMessage& reply) const
{
    if (!reply_looper)
        return N_BAD_HANDLER;
    return nelk::detail::PostBounded(reply_looper, reply, reply_handler);
}

status_t NMessage::SendReply(uint32 code) const
{
    return SendReply(NMessage(code));
}
