#pragma once
// Where a path really leads and the folders of the Windows installation.
#include "core/result.hpp"

#include <filesystem>
#include <optional>

namespace zz::platform {

// The final path of an existing file or folder: links and junctions resolved, short
// names made long, in the plain drive form ("C:\...", "\\server\share\..."). The
// error is the system's text.
Result<std::filesystem::path> final_path(const std::filesystem::path& path);
// The Windows folder (GetWindowsDirectoryW); nothing when it cannot be read.
std::optional<std::filesystem::path> windows_directory();

} // namespace zz::platform
