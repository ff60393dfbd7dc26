#pragma once
// The snapshot of the Windows values that the tweaks change, taken once before the
// first change ("windows_backup.json" in the state folder), and the restore that
// puts them back.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/whole_file.hpp"
#include "platform/mouse.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::optimizer {

inline constexpr const char* kWindowsBackupFileName = "windows_backup.json";
// A backup file that could not be read is renamed to this name plus a time stamp.
inline constexpr const char* kDamagedBackupInfix = files::kDamagedInfix;
inline constexpr const char* kRestoreNeedsElevation =
    "Zum Zurücksetzen braucht ZizirurIzudur Administratorrechte.";
inline constexpr const char* kWindowsJobBusy =
    "Es läuft bereits eine Wiederherstellung oder 1-Klick-Optimierung — bitte warten, bis sie fertig ist.";

// One backed-up registry value.
struct RegValue {
    std::string key; // with its root written "HKLM\" or "HKCU\" in front
    std::string name;
    std::optional<std::string> kind; // the type as reg.exe names it ("REG_DWORD" …)
    std::optional<std::string> data; // as reg.exe prints it
    // Without kind and data the value did not exist, unless this is set: then it
    // could not be read (or cannot be written back), and the restore leaves it alone
    // and reports its group as failed.
    bool unreadable = false;
    // The type code and the bytes as Windows stores them (hexadecimal): what the
    // restore writes back, for every type. Backups of older versions lack them.
    std::optional<std::uint32_t> type;
    std::optional<std::string> raw;
    bool operator==(const RegValue&) const = default;
};

struct WindowsBackup {
    std::string created; // local time, "%d.%m.%Y %H:%M"
    std::vector<RegValue> registry;
    std::optional<bool> mouse_accel_disabled;
    // The thresholds and level exactly as they were (backups of older versions lack them).
    std::optional<platform::MouseParams> mouse_params;
    std::optional<std::int32_t> mouse_speed;
    std::pair<std::optional<bool>, std::optional<bool>> usb_suspend; // AC, DC: true when suspend was off
    std::optional<bool> dynamic_tick_disabled;
    std::optional<bool> memory_compression;
    bool operator==(const WindowsBackup&) const = default;
};
void to_json(Json& j, const RegValue& v);
void to_json(Json& j, const WindowsBackup& b);
// Keys in any order, unknown keys ignored, a duplicate key or a missing
// created/registry/usb_suspend (or key/name of a value) refused.
Result<WindowsBackup> parse_windows_backup(std::string_view text);

struct RegDefault {
    std::string kind;
    std::string data;
};
struct BackedUpEntry {
    std::string key; // with root prefix
    std::string name;
    std::optional<RegDefault> windows_default; // none: the value does not exist on a fresh Windows
};
// The fixed values, then TCPNoDelay and TcpAckFrequency of every interface with an
// address; built afresh on every call.
std::vector<BackedUpEntry> backed_up_registry_values();
// The five advanced properties of every network adapter.
std::vector<BackedUpEntry> backed_up_adapter_values();

enum class RegPresence { present, absent, unreadable };
struct RegReading {
    RegPresence presence = RegPresence::absent;
    std::string kind;
    std::string data;
    std::uint32_t type = 0;
    std::string bytes; // as Windows stores them
};
// Reads one value through the registry itself: a missing key or value is absent,
// any other failure unreadable; data formatted as reg.exe prints it.
RegReading read_reg_value(std::string_view key_with_root, std::string_view name);
// The type and data of a value that exists and can be read.
std::optional<std::pair<std::string, std::string>> reg_query_value(std::string_view key_with_root,
                                                                   std::string_view name);

// Whether the restore can write this value back exactly (or delete it).
bool is_restorable_reg_value(const RegValue& v);
// Keeps only listed values (ASCII case ignored), marks those the restore cannot
// write back exactly as unreadable, and keeps a mouse speed of 1..20.
WindowsBackup normalize_windows_backup(WindowsBackup backup);

// state_dir + "windows_backup.json", or the reason there is no state folder.
Result<std::filesystem::path> windows_backup_path();
// Takes the snapshot when no usable backup exists; a damaged file is kept aside
// first (and when it cannot be, nothing is written). An elevated process first fills
// in what a backup taken without elevation lacks (the boot option, the memory
// compression) and what a backup of an older version does not list yet. True when a
// backup exists: a tweak changes nothing otherwise, and a value the backup could not
// record (backup_knows_*) is not changed either.
bool ensure_windows_backup();
// Whether the backup holds the boot option's and the memory compression's state.
bool backup_knows_dynamic_tick();
bool backup_knows_memory_compression();
inline constexpr const char* kNoWindowsBackup =
    "Keine vollständige Sicherung der Windows-Einstellungen möglich — es wurde nichts geändert.";
// Adds a program's entry of the Windows graphics settings to the backup, as it is
// before its first change; an error when it cannot be backed up (then it must not
// be changed).
Result<void> back_up_gpu_preference(std::string_view exe_path);
// Writes one backed-up value back as the backup holds it (or deletes it when it did
// not exist); an error names why not.
Result<void> put_back_from_windows_backup(std::string_view key_with_root, std::string_view name);
// The backup, normalised; an elevated process takes over a copy left in the user
// data folder by an earlier layout.
std::optional<WindowsBackup> load_windows_backup();

// What other modules of the program give the backup and the restore; a slot left
// empty (its module is not part of this build) leaves the field out of the
// snapshot and skips its restore step.
struct WindowsBackupServices {
    // Windows memory compression on or off; nothing without elevation.
    std::function<std::optional<bool>()> memory_compression_enabled;
    // Switches it; the new state or a message.
    std::function<Result<bool>(bool enable)> set_memory_compression;
    // The graphics drivers' own restores, NVIDIA first, then AMD and Intel; a
    // message when something did not come back.
    std::function<Result<void>()> restore_nvidia_driver;
    std::function<Result<void>()> restore_amd_intel_driver;
    // The USB and interrupt tuning put back as it was before its first change.
    std::function<Result<void>()> restore_usb_irq;
};
void set_windows_backup_services(WindowsBackupServices services);

struct WindowsRestoreStatus {
    bool has_backup = false;
    std::optional<std::string> created;
    // File name of a backup that could not be read and was (or will be) kept aside.
    std::optional<std::string> damaged_backup;
};
void to_json(Json& j, const WindowsRestoreStatus& s);
WindowsRestoreStatus get_restore_status();

struct WindowsRestoreResult {
    bool from_backup = false;
    std::vector<std::string> restored;
    std::vector<std::string> failed;
    bool needs_restart = true;
};
void to_json(Json& j, const WindowsRestoreResult& r);

// The group a registry value reports into.
std::string restore_group_for(const RegValue& v);
void move_restore_group(bool ok, const std::string& group, std::vector<std::string>& restored,
                        std::vector<std::string>& failed);
// The values as they are now (what the backup file holds).
WindowsBackup take_windows_snapshot();
// Writes the backup's values back, step by step, and runs the drivers' own restores;
// touches no file of its own.
WindowsRestoreResult restore_windows_backup(const WindowsBackup& backup);
// Puts every backed-up value back (Windows defaults without a backup) and deletes
// the backup once no step failed.
Result<WindowsRestoreResult> restore_windows_settings_task();

// Jobs that rewrite many Windows values at once (a restore, a one-click
// optimisation) run one at a time: the lock, or nothing while another one runs.
std::optional<std::unique_lock<std::mutex>> try_begin_windows_job();

} // namespace zz::optimizer
