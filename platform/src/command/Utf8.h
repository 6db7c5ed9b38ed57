// Text that a command printed, made fit to draw: what is no UTF-8 becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace nelk::command {

// The bytes as valid UTF-8: each byte that starts no valid sequence (a stray continuation, a
// sequence cut short, an overlong form, a surrogate, a code past U+10FFFF) and each NUL byte
// becomes U+FFFD; a CR at the end goes.
std::string ValidUtf8(std::string_view bytes);

} // namespace nelk::command
