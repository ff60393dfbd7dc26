#pragma once
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zz::files {

// Writes a sibling temporary file, flushes it to disk and renames it over the
// target, so a crash mid-write leaves either the old or the new file, never half.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

Result<std::string> read_file(const std::filesystem::path& path);

// A path as UTF-8 text; what is not valid Unicode (unpaired UTF-16 surrogates,
// stray bytes) becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view utf8);

} // namespace zz::files
