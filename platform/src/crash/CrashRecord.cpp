/*
 * Turns a crash record into one string and back, and answers whether a file is among the modules
 * it lists. Parsing and formatting mirror each other: both go through three header numbers and
 * then one entry per module, with small helpers that move a position forward and stop at the first
 * part that does not fit. Neither direction leaves a partial result: a refused text gives a record
 * with nothing left out, and a buffer too small gives an empty string.
 */
#include "crash/CrashRecord.h"

#include <cstring>

namespace nelk::detail {

namespace {

// Reads a decimal number up to the byte stop; false unless there is at least one digit,
// nothing else, and the number fits in most.
bool ReadNumber(const char** text, char stop, uint64 most, uint64* number)
{
    const char* c = *text;
    uint64 value = 0;
    if (*c < '0' || *c > '9')
        return false;
    for (; *c >= '0' && *c <= '9'; c++) {
        uint64 digit = uint64(*c - '0');
        // Tested before multiplying, so value never passes most and cannot wrap. With most 1, the
        // text 10 is refused at its second digit: value 1 is more than (1 - 0) / 10 = 0.
        if (digit > most || value > (most - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (*c != stop)
        return false;
    *text = c + 1;
    *number = value;
    return true;
}

// Appends text to buffer at *length, keeping room for the final NUL; false when it does not fit.
bool Append(char* buffer, size_t size, size_t* length, const char* text, size_t count)
{
    // Needs *length below size, or the subtraction wraps; refusing an equal count keeps that true
    // after each append.
    if (count >= size - *length)
        return false;
    std::memcpy(buffer + *length, text, count);
    *length += count;
    return true;
}

bool AppendNumber(char* buffer, size_t size, size_t* length, uint64 number, char after)
{
    // Filled from the back, since the digits come out lowest first. The largest uint64 takes 20
    // digits, 21 bytes with after.
    char digits[24];
    size_t at = sizeof digits;
    digits[--at] = after;
    do {
        digits[--at] = char('0' + number % 10);
        number /= 10;
    } while (number);
    return Append(buffer, size, length, digits + at, sizeof digits - at);
}

} // namespace

bool ParseCrashRecord(const char* text, CrashRecord* record)
{
    // NOTE: read in place, as a record is large; a text that fails anywhere empties it.
    auto refuse = [record] {
        // The entries keep their old bytes; a count of 0 is what stops them being read.
        record->restarts = 0;
        record->last_restart = 0;
        record->count = 0;
        return false;
    };
    refuse();
    uint64 version = 0, restarts = 0, last = 0;
    if (text == nullptr || !ReadNumber(&text, ';', 1, &version) || version != 1
        || !ReadNumber(&text, ';', INT32_MAX, &restarts)
        || !ReadNumber(&text, ';', INT64_MAX, &last))
        return refuse();
    while (*text) {
        if (record->count == CrashRecord::most_left_out)
            return refuse();
        CrashRecord::LeftOut& entry = record->left_out[record->count];
        uint64 length = 0;
        if (!ReadNumber(&text, ',', UINT64_MAX, &entry.device)
            || !ReadNumber(&text, ',', UINT64_MAX, &entry.inode)
            || !ReadNumber(&text, ':', PATH_MAX - 1, &length) || length == 0)
            return refuse();
        // NOTE: the length is checked against what is there before anything is copied.
        if (strnlen(text, size_t(length)) != size_t(length) || text[length] != ';')
            return refuse();
        std::memcpy(entry.path, text, size_t(length));
        entry.path[length] = '\0';
        // Steps over the path and its semicolon: 6 bytes for 5:/a.so; and only then is the entry
        // counted.
        text += length + 1;
        record->count++;
    }
    record->restarts = int32(restarts);
    record->last_restart = int64(last);
    return true;
}

size_t FormatCrashRecord(const CrashRecord& record, char* buffer, size_t size)
{
    // Without this, the failure branch below would write its NUL into a buffer of no bytes.
    if (size == 0)
        return 0;
    size_t length = 0;
    bool fits = AppendNumber(buffer, size, &length, 1, ';')
        && AppendNumber(buffer, size, &length, uint64(record.restarts), ';')
        && AppendNumber(buffer, size, &length, uint64(record.last_restart), ';');
    for (int32 i = 0; fits && i < record.count && i < CrashRecord::most_left_out; i++) {
        const CrashRecord::LeftOut& entry = record.left_out[i];
        size_t path_length = strnlen(entry.path, sizeof entry.path);
        // An empty path fails the whole record, because the parser refuses a length of 0.
        fits = path_length > 0 && AppendNumber(buffer, size, &length, entry.device, ',')
            && AppendNumber(buffer, size, &length, entry.inode, ',')
            && AppendNumber(buffer, size, &length, path_length, ':')
            && Append(buffer, size, &length, entry.path, path_length)
            && Append(buffer, size, &length, ";", 1);
    }
    if (!fits) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return length;
}

bool IsLeftOut(const CrashRecord& record, const char* path, uint64 device, uint64 inode)
{
    for (int32 i = 0; i < record.count; i++) {
        const CrashRecord::LeftOut& entry = record.left_out[i];
        // With a null path, only device and inode can match.
        if ((entry.device == device && entry.inode == inode)
            || (path && std::strcmp(entry.path, path) == 0))
            return true;
    }
    return false;
}

} // namespace nelk::detail
