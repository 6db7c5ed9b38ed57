/*
 * Turns arbitrary bytes into valid UTF-8 in one pass from left to right: a checker measures the
 * sequence at each position, and the loop copies it whole or puts U+FFFD for a single byte.
 */
#include "command/Utf8.h"

namespace nelk::command {

namespace {

constexpr const char* replacement = "\xEF\xBF\xBD";

// The length of the valid sequence that starts at bytes[i], or 0.
size_t SequenceAt(std::string_view bytes, size_t i)
{
    auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    unsigned char lead = byte(i);
    if (lead >= 0x01 && lead < 0x80)
        return 1;
    size_t length;
    // Bounds of the second byte alone, narrowed below for four leads: E0 80 80 fails because 80 is
    // under A0.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        return 0; // NUL, a continuation byte, C0, C1, F5 and up
    }
    // Must precede the reads below, since indexing a string_view checks no bounds.
    if (i + length > bytes.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; k++) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

std::string ValidUtf8(std::string_view bytes)
{
    // One CR at most; any other is valid ASCII and is copied.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.remove_suffix(1);
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t length = SequenceAt(bytes, i);
        if (length == 0) {
            text += replacement;
            // One byte only, so that what follows is judged afresh: E2 41 gives U+FFFD and A, E2
            // 82 gives two U+FFFD.
            i++;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
}

} // namespace nelk::command
