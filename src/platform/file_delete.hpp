#pragma once
// Deleting one file.
#include "core/result.hpp"

#include <filesystem>

namespace zz::platform {

// DeleteFileW: the file itself (a link is removed, never what it points to); the
// error is the system's text (a file in use, read-only or without rights stays).
Result<void> delete_file(const std::filesystem::path& path);

} // namespace zz::platform
