#pragma once
// Reading files named by Windows path text (registry values, launcher manifests)
// with bounded size; final_path (platform/folders.hpp) resolves them.
#include "platform/folders.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zz::platform {

// The path on this machine for a Windows path text ("C:\Program Files\...").
// On the simulated machine every path maps under its root, and no path climbs out.
std::filesystem::path local_path(std::string_view windows_path);
// The Windows path text of a path on this machine (the inverse of local_path).
std::string windows_path_text(const std::filesystem::path& local);

enum class FileReadRefusal { missing, not_regular, too_large, failed };

// Opens the file itself (a symbolic link or junction is not followed but refused),
// sharing read, write and delete, checks on the opened handle that it is a regular
// file of at most max_bytes, and reads it whole.
std::expected<std::string, FileReadRefusal> read_regular_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes);

} // namespace zz::platform
