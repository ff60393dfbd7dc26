#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zz::text {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view in);
// UTF-16LE bytes as a registry value stores texts: each text ended by its NUL (a last
// one without it counts too), as UTF-8.
std::vector<std::string> utf16le_texts(std::string_view bytes);
// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view in);
// Makes any byte string valid UTF-8, replacing ill-formed sequences with U+FFFD.
std::string sanitize_utf8(std::string_view in);

// A path as UTF-8 text, as it is shown to the user or handed to another program;
// never throws: what is not valid Unicode (an unpaired UTF-16 surrogate on
// Windows, a stray byte elsewhere) becomes U+FFFD.
std::string path_utf8(const std::filesystem::path& path);
// A path from UTF-8 text: the one way text becomes a path, so that non-ASCII names
// reach the file system as the characters they are (a std::string given to
// std::filesystem::path directly is read in the system's code page on Windows).
std::filesystem::path path_from_utf8(std::string_view utf8);
// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view in);
// True when the UTF-16 text holds no unpaired surrogate.
bool is_well_formed_utf16(std::u16string_view in);
// The text without Unicode white space at either end (the input is valid UTF-8).
std::string_view trim_unicode_space(std::string_view in);

std::string ascii_lower(std::string_view in);
// Lower case beyond ASCII: Latin, Greek, Cyrillic and full-width letters.
std::string unicode_lower(std::string_view in);
std::string ascii_upper(std::string_view in);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_icase_ascii(std::string_view text, std::string_view prefix);
// The parts between the separators, empty ones included (one part for a text without one).
std::vector<std::string_view> split(std::string_view text, char separator);

} // namespace zz::text
