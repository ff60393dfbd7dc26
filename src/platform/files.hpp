#pragma once
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zz::platform {

// What GetSystemDirectoryW reports into a buffer of 260 units: the returned length
// (0 on failure, the needed size when too small) and the text when it fit.
struct SystemDirectoryRaw {
    std::uint32_t returned_length = 0;
    std::filesystem::path path;
};
SystemDirectoryRaw system_directory_raw();

// Writes the bytes and flushes them to the disk before returning.
Result<void> write_file_flushed(const std::filesystem::path& path, std::string_view bytes);
// Renames from over to, replacing an existing file in one step.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace zz::platform

namespace zz::platform {

// True when the attributes of the file at this Windows path can be read.
bool file_metadata_readable(std::string_view windows_path);

} // namespace zz::platform
