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

} // namespace zz::files
