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

// What a damaged store file's name gains when it is kept aside.
inline constexpr const char* kDamagedInfix = ".damaged-";

// Renames a damaged file to "<name>.damaged-<stamp>" ("_2", "_3" … added while that
// name is taken), so that no later write overwrites it and the user can look at it;
// the name it now has.
Result<std::filesystem::path> keep_damaged_aside(const std::filesystem::path& path);

} // namespace zz::files
