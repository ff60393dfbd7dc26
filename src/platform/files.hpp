#pragma once
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zz::platform {

// What GetSystemDirectoryW reports into a buffer of 260 units: the returned length
// (0 on failure, the needed size when too small) and the text when it fit.
struct SystemDirectoryRaw {
    std::uint32_t returned_length = 0;
    std::filesystem::path path;
};
SystemDirectoryRaw system_directory_raw();

// Writes the bytes and flushes them to the disk before returning. Errors of these
// file services are the system's text alone; callers name the file.
Result<void> write_file_flushed(const std::filesystem::path& path, std::string_view bytes);
// Renames from over to, replacing an existing file in one step.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The entry itself, a link or junction not followed (GetFileAttributesW).
struct PathAttributes {
    bool directory = false;
    bool reparse_point = false;
};
// Nothing when the attributes cannot be read (nothing there, no access).
std::optional<PathAttributes> path_attributes(const std::filesystem::path& path);
// False when the path or any of its ancestors is a reparse point (a component whose
// attributes cannot be read does not count).
bool path_free_of_reparse_points(const std::filesystem::path& path);
// Whether the path opens after following links (a dangling junction does not).
bool path_exists_following_links(const std::filesystem::path& path);

// The read-only attribute of a file or folder; nothing when its attributes cannot be
// read. A read-only file can be neither replaced nor deleted until it is cleared.
std::optional<bool> file_read_only(const std::filesystem::path& path);
// Sets or clears the read-only attribute and keeps the others.
Result<void> set_file_read_only(const std::filesystem::path& path, bool read_only);

// Renames a file or folder; an existing target is never replaced.
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates this one folder (not its parents); the error is the system's text.
Result<void> create_directory(const std::filesystem::path& path);
// Makes a directory junction at link pointing to target (an absolute folder path).
Result<void> create_junction(const std::filesystem::path& link, const std::filesystem::path& target);

// An environment variable as a path; nothing when it is missing or not valid Unicode.
std::optional<std::filesystem::path> environment_path(std::string_view name);
// The process's temporary folder (GetTempPathW); empty when the system gives none.
std::filesystem::path temp_directory();

enum class KnownFolder { program_data, program_files, program_files_x86, local_app_data };
// SHGetKnownFolderPath; nothing when the shell cannot give it.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder);

} // namespace zz::platform

namespace zz::platform {

// True when the attributes of the file at this Windows path can be read.
bool file_metadata_readable(std::string_view windows_path);

} // namespace zz::platform
