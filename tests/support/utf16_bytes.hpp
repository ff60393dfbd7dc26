#pragma once
// The bytes of a little-endian UTF-16 file with its byte-order mark, for ASCII text.
#include <string>
#include <string_view>

namespace zz::testing {

inline std::string utf16le_file(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace zz::testing
