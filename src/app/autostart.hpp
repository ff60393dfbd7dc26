#pragma once
// Starting the program at log-on, hidden in the tray: a scheduled task when the
// program runs elevated, the per-user Run value when not. The state lives only in
// Windows and is read afresh for every status.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/tools.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zz::shell {

inline constexpr std::string_view kAutostartTaskName = "ZizirurIzudur_Autostart";
inline constexpr std::string_view kLegacyAutostartTaskName = "TINDREL_Core_Autostart";
inline constexpr std::string_view kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "ZizirurIzudur";
inline constexpr std::string_view kLegacyRunValueName = "Tindrel Core";

struct AutostartStatus {
    bool enabled = false;
    std::optional<std::string> registry_command;
    // For a task: whether it runs with the highest run level; none without a task.
    std::optional<bool> task_elevated;
    // This program runs with administrator rights: the page offers the elevated
    // restart only without them.
    bool program_elevated = false;
};
void to_json(Json& j, const AutostartStatus& s);

// "\"<exe>\" --minimized": the command line of both kinds of entry.
std::string autostart_command_line(const std::filesystem::path& exe);

// Installed under a Program Files folder, no link on the way, and the executable
// and its folder owned by Administrators or LocalSystem.
bool is_installed_exe_path(const std::filesystem::path& exe);
// Installed, and neither the executable nor its folder can be changed by anyone
// but Administrators, LocalSystem and TrustedInstaller: only then may a task start
// it with the highest run level.
bool exe_safe_to_run_elevated(const std::filesystem::path& exe);

// The log-on task's definition: it starts exe with "--minimized", also on battery,
// and is never ended by a time limit; highest: with the highest run level.
std::string autostart_task_xml(const std::filesystem::path& exe, bool highest);
// The schtasks call that creates (or replaces) the log-on task from its definition file.
platform::ToolCommand autostart_task_command(const std::filesystem::path& xml_file);

AutostartStatus autostart_status();
Result<AutostartStatus> set_autostart(bool enable);
Result<AutostartStatus> set_autostart(bool enable, const std::filesystem::path& exe);

// The start-up step: removes tasks that point elsewhere and replaces the earlier
// product's entries. Never reports; every failure leaves the entries as they were.
void repair_autostart_entries();
void repair_autostart_entries(const std::filesystem::path& exe);

// The command text of a task's XML ("<Command>…</Command>"), entities and quotes
// undone; none when the XML holds no command.
std::optional<std::string> task_xml_command(std::string_view xml);

} // namespace zz::shell
