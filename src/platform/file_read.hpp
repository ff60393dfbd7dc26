#pragma once
// Reading files named by Windows path text (registry values, launcher manifests)
// with bounded size, and resolving paths to their final form.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zz::platform {

// The path on this machine for a Windows path text ("C:\Program Files\...").
std::filesystem::path local_path(std::string_view windows_path);

// The fully resolved path of an existing file or folder (links and junctions
// followed); nothing when it cannot be opened.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

enum class FileReadRefusal { missing, not_regular, too_large, failed };

// Opens the file itself (a symbolic link or junction is not followed but refused),
// sharing read, write and delete, checks on the opened handle that it is a regular
// file of at most max_bytes, and reads it whole.
std::expected<std::string, FileReadRefusal> read_regular_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes);

} // namespace zz::platform
