#pragma once
// What the NVIDIA and the AMD/Intel driver tweaks share: the rights and the state
// folder their changes need, and their backup files there.
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace zz::display {

inline constexpr const char* kDriverNeedsElevation = "Dafür braucht ZizirurIzudur Administratorrechte.";
inline constexpr const char* kDriverNoStateDir =
    "Kein Statusordner: der sichere Ordner fehlt oder ist nicht vertrauenswürdig.";

// An error unless the process is elevated.
Result<void> require_driver_rights();
// The backup file of that name in the state folder; the state-folder text without one.
Result<std::filesystem::path> driver_backup_path(std::string_view file_name);

enum class DriverBackupState { missing, usable, damaged };
struct DriverBackupFile {
    DriverBackupState state = DriverBackupState::missing;
    Json content; // when usable
};
// Reads the file strictly; unreadable or invalid JSON is damaged.
DriverBackupFile read_driver_backup(const std::filesystem::path& path);
// Renames a damaged file to "<name>.damaged-<stamp>" so that nothing overwrites it.
Result<void> keep_driver_backup_aside(const std::filesystem::path& path);
// The whole backup, pretty-printed, replacing the file in one step.
Result<void> write_driver_backup(const std::filesystem::path& path, const Json& content);
// Deletes the file; a missing file counts as deleted.
Result<void> delete_driver_backup(const std::filesystem::path& path);

} // namespace zz::display
