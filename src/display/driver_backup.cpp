/*
 * Checks what a driver change needs, elevation and a state folder, and reads, writes, sets aside
 * and deletes its JSON backup there. The functions share no state, and failures come back as a
 * Result or as the damaged state.
 */
#include "display/driver_backup.hpp"

#include "platform/whole_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zz::display {

namespace fs = std::filesystem;

Result<void> require_driver_rights() {
    if (!shell::is_elevated()) return fail(kDriverNeedsElevation);
    return {};
}

Result<fs::path> driver_backup_path(std::string_view file_name) {
    const auto dir = shell::state_dir();
    if (!dir) return fail(kDriverNoStateDir);
    return *dir / text::path_from_utf8(file_name);
}

DriverBackupFile read_driver_backup(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present and goes on to
    // the read.
    if (!fs::exists(fs::symlink_status(path, ec)) || ec) return {};
    const auto bytes = files::read_file(path);
    // Damaged rather than missing, so that a caller can set the file aside before writing a new
    // one.
    if (!bytes) return {DriverBackupState::damaged, {}};
    auto parsed = json::parse_strict(*bytes);
    if (!parsed) return {DriverBackupState::damaged, {}};
    return {DriverBackupState::usable, std::move(*parsed)};
}

Result<void> keep_driver_backup_aside(const fs::path& path) {
    if (auto aside = files::keep_damaged_aside(path); !aside) return fail(aside.error());
    return {};
}

Result<void> write_driver_backup(const fs::path& path, const Json& content) {
    std::error_code ec;
    // The error is dropped here; the write below decides whether the backup succeeded.
    fs::create_directories(path.parent_path(), ec);
    if (auto written = files::write_file_atomic(path, json::dump_pretty(content)); !written)
        return fail(fmt::format("Die Sicherung {} konnte nicht geschrieben werden: {}",
                                text::path_utf8(path.filename()), written.error()));
    return {};
}

Result<void> delete_driver_backup(const fs::path& path) {
    std::error_code ec;
    // remove returns false without an error when there was no file, which is success here too.
    if (fs::remove(path, ec) || !ec) return {};
    return fail(fmt::format("Die Sicherung {} konnte nicht gelöscht werden: {}", text::path_utf8(path.filename()),
                            ec.message()));
}

} // namespace zz::display
