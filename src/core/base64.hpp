#pragma once
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace zz::base64 {

// Standard alphabet with '=' padding.
std::string encode(std::string_view bytes);
// Strict: the standard alphabet, correct padding, no white space, no stray bits.
Result<std::string> decode(std::string_view text);

} // namespace zz::base64
