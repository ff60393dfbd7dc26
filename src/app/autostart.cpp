/*
 * Turns starting at log-on on and off and reports its state, using schtasks calls and values under
 * the per-user Run key. Writing picks the mechanism by elevation: an elevated process creates a
 * task, any other writes a Run value. Path checks decide whether the elevated branch accepts an
 * executable and which run level its task gets. Reading does not depend on that choice: it looks
 * for a task first, then for the Run value. Repair drops tasks that point at unfit executables,
 * then uses the same writer to replace legacy entries.
 */
#include "app/autostart.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "platform/autostart_registry.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zz::shell {
namespace fs = std::filesystem;
namespace {

constexpr auto kSchtasksTimeLimit = std::chrono::seconds(30);
constexpr std::size_t kRunValueBufferUnits = 512; // 1024 bytes

platform::ToolCommand schtasks_command(std::vector<std::string> args) {
    auto cmd = system32_tool("schtasks.exe", std::move(args));
    cmd.time_limit = kSchtasksTimeLimit;
    return cmd;
}

Result<platform::ToolOutput> schtasks(std::vector<std::string> args) {
    return platform::run_tool(schtasks_command(std::move(args)));
}

// The task's XML; none when there is no such task (or the tool cannot tell).
std::optional<std::string> task_xml(std::string_view name) {
    auto out = schtasks({"/Query", "/TN", std::string(name), "/XML"});
    if (!out || out->exit_code != 0) return std::nullopt;
    return out->stdout_text;
}

// A plain text match, which relies on the element being written without inner spaces, as
// autostart_task_xml does. Any other level, or none, counts as not highest.
bool task_runs_highest(std::string_view xml) {
    return xml.find("<RunLevel>HighestAvailable</RunLevel>") != std::string_view::npos;
}

// /F suppresses the confirmation prompt. The result is dropped, so callers may ask for the removal
// of a task that does not exist.
void delete_autostart_task(std::string_view name) {
    (void)schtasks({"/Delete", "/TN", std::string(name), "/F"});
}

void delete_run_value(std::string_view name) {
    (void)platform::autostart_delete_run_value(kRunKeyPath, name);
}

bool legacy_run_value_present() {
    auto v = platform::reg_get_sz(platform::RegRoot::current_user, kRunKeyPath, kLegacyRunValueName,
                                  kRunValueBufferUnits);
    return v || v.error() == 234; // ERROR_MORE_DATA: there, only long
}

std::string trim_copy(std::string_view s) {
    return std::string(text::trim_unicode_space(s));
}

// Compares whole path components, ignoring ASCII case, so "C:\Program Files Extra\a.exe" does not
// count as inside "C:\Program Files". The folder itself is not under itself: at least one
// component must remain.
bool under(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue; // a trailing separator
        if (p == path.end() || !text::iequals_ascii(text::path_utf8(*p), text::path_utf8(*f))) return false;
    }
    return p != path.end();
}

// Neither the path nor any folder above it is a link or junction.
bool free_of_reparse_points(const fs::path& path) {
    // Climbs one parent at a time and checks the root as well before it succeeds. Attributes that
    // cannot be read count like a link. The climb ends where the parent is the path itself, or is
    // empty for a relative path.
    for (fs::path p = path;; p = p.parent_path()) {
        auto attrs = platform::path_attributes(p);
        if (!attrs || attrs->reparse_point) return false;
        if (p == p.parent_path() || p.parent_path().empty()) return true;
    }
}

bool owned_by_admins(const fs::path& p) {
    return owner_and_dacl_trust(p).owner_trusted;
}

// Security information that cannot be read counts as changeable, so a failed read leads to the
// lower run level.
bool changeable_by_others(const fs::path& p) {
    auto security = platform::read_file_security(p);
    return !security || security->changeable_by_others;
}

} // namespace

// Missing optionals are written as null instead of being left out, so the reader finds all four
// keys in each status.
void to_json(Json& j, const AutostartStatus& s) {
    j = Json::object();
    j["enabled"] = s.enabled;
    j["registry_command"] = s.registry_command ? Json(*s.registry_command) : Json(nullptr);
    j["task_elevated"] = s.task_elevated ? Json(*s.task_elevated) : Json(nullptr);
    j["program_elevated"] = s.program_elevated;
}

// The quotes keep a path with spaces, such as one under Program Files, together as one argument.
std::string autostart_command_line(const fs::path& exe) {
    return "\"" + text::path_utf8(exe) + "\" --minimized";
}

bool is_installed_exe_path(const fs::path& exe) {
    std::error_code ec;
    // Resolves links and needs an existing file; a path that cannot be resolved counts as not
    // installed.
    const auto canonical = fs::canonical(exe, ec);
    if (ec) return false;
    for (auto folder : {platform::KnownFolder::program_files, platform::KnownFolder::program_files_x86}) {
        const auto known = platform::known_folder_path(folder);
        // An unknown folder is skipped, not treated as a failure, so the other one can still
        // match. Once a folder matches, the checks below give the final answer.
        if (!known) continue;
        const auto root = fs::canonical(*known, ec);
        if (ec || !under(canonical, root)) continue;
        if (!canonical.has_parent_path()) return false;
        // Tests exe as it was given: the canonical path has its links already resolved, so a walk
        // over it would find none.
        if (!free_of_reparse_points(exe)) return false;
        if (!owned_by_admins(canonical)) return false;
        return owned_by_admins(canonical.parent_path());
    }
    return false;
}

bool exe_safe_to_run_elevated(const fs::path& exe) {
    if (!is_installed_exe_path(exe)) return false;
    std::error_code ec;
    const auto canonical = fs::canonical(exe, ec);
    if (ec) return false;
    // The folder counts as well as the file, since whoever can write to the folder could put
    // another file in the executable's place.
    return !changeable_by_others(canonical) && !changeable_by_others(canonical.parent_path());
}

namespace {

// The first entry found wins: the current task, the legacy task, then the Run value. For a task,
// registry_command holds a description and not a command, for example "TaskScheduler:
// ZizirurIzudur_Autostart (HIGHEST --minimized)".
AutostartStatus autostart_entry() {
    for (auto name : {kAutostartTaskName, kLegacyAutostartTaskName}) {
        if (auto xml = task_xml(name)) {
            const bool highest = task_runs_highest(*xml);
            return {true,
                    fmt::format("TaskScheduler: {} ({} --minimized)", kAutostartTaskName,
                                highest ? "HIGHEST" : "LIMITED"),
                    highest};
        }
    }
    auto value = platform::reg_get_sz(platform::RegRoot::current_user, kRunKeyPath, kRunValueName,
                                      kRunValueBufferUnits);
    if (!value || value->size() < 1) return {};
    // Cuts the value at its first NUL. Without one, find gives npos and substr keeps the whole
    // text.
    const auto end = value->find(u'\0');
    const auto command = text::utf16_to_utf8(std::u16string_view(*value).substr(0, end));
    // A value of nothing but white space counts as no entry.
    if (trim_copy(command).empty()) return {};
    return {true, command, std::nullopt};
}

} // namespace

AutostartStatus autostart_status() {
    auto s = autostart_entry();
    // Filled in here because autostart_entry leaves it false on each of its return paths.
    s.program_elevated = is_elevated();
    return s;
}

Result<AutostartStatus> set_autostart(bool enable) {
    const auto exe = platform::current_executable_path();
    if (exe.empty())
        return fail("Aktueller EXE-Pfad nicht ermittelbar: " +
                    platform::os_error_text(2 /* file not found */));
    return set_autostart(enable, text::path_from_utf8(exe));
}

namespace {

// Escapes in a single pass, so the ampersand of an inserted entity is not escaped again: "A&B"
// becomes "A&amp;B". Without this, such a folder name would make the task definition invalid XML.
std::string xml_escaped(std::string_view in) {
    std::string out;
    for (char c : in) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    return out;
}

} // namespace

// The text names UTF-16 as its encoding but is returned as UTF-8, so it must be converted before
// it is written to a file, as create_autostart_task does. The command is quoted inside the XML;
// task_xml_command takes those quotes off again.
std::string autostart_task_xml(const fs::path& exe, bool highest) {
    // A log-on task that also starts on battery, keeps running when the power
    // cable is pulled and is never ended after a time limit (PT0S: none).
    return std::string(R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Startet ZizirurIzudur bei der Anmeldung im Infobereich.</Description>
  </RegistrationInfo>
  <Triggers>
    <LogonTrigger>
      <Enabled>true</Enabled>
    </LogonTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>)") +
           (highest ? "HighestAvailable" : "LeastPrivilege") + R"(</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <AllowHardTerminate>true</AllowHardTerminate>
    <StartWhenAvailable>false</StartWhenAvailable>
    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>
    <IdleSettings>
      <StopOnIdleEnd>false</StopOnIdleEnd>
      <RestartOnIdle>false</RestartOnIdle>
    </IdleSettings>
    <AllowStartOnDemand>true</AllowStartOnDemand>
    <Enabled>true</Enabled>
    <Hidden>false</Hidden>
    <RunOnlyIfIdle>false</RunOnlyIfIdle>
    <WakeToRun>false</WakeToRun>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
    <Priority>7</Priority>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>&quot;)" +
           xml_escaped(text::path_utf8(exe)) + R"(&quot;</Command>
      <Arguments>--minimized</Arguments>
    </Exec>
  </Actions>
</Task>
)";
}

// /F lets the call replace an existing task without asking, so enabling autostart twice works.
platform::ToolCommand autostart_task_command(const fs::path& xml_file) {
    return schtasks_command({"/Create", "/TN", std::string(kAutostartTaskName), "/XML", text::path_utf8(xml_file), "/F"});
}

namespace {

// The task definition goes to schtasks as a file in the temporary folder, in the
// UTF-16 the task scheduler writes itself; it is removed again after the call.
Result<platform::ToolOutput> create_autostart_task(const fs::path& exe, bool highest) {
    const auto temp = platform::temp_directory();
    if (temp.empty()) return fail("Der temporäre Ordner von Windows ist nicht ermittelbar.");
    // Eight random bytes give 16 hex digits, which keeps simultaneous calls from sharing a file.
    const auto file = temp / ("ZizirurIzudur_Autostart-" + crypto::hex(crypto::random_bytes(8)) + ".xml");
    // The byte order mark of little-endian UTF-16. Each unit follows with its low byte first, so
    // "T" (0x0054) is written as 54 00.
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text::utf8_to_utf16(autostart_task_xml(exe, highest))) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    if (auto written = files::write_file_atomic(file, bytes); !written) return fail(written.error());
    auto out = platform::run_tool(autostart_task_command(file));
    std::error_code ec;
    // Runs before the tool's result is looked at, so the file goes after a failed call too. The
    // error_code overload keeps a failed removal from throwing; the caller still gets the tool's
    // result.
    fs::remove(file, ec);
    return out;
}

} // namespace

Result<AutostartStatus> set_autostart(bool enable, const fs::path& exe) {
    const auto command = autostart_command_line(exe);
    if (!enable) {
        delete_autostart_task(kAutostartTaskName);
        delete_autostart_task(kLegacyAutostartTaskName);
        delete_run_value(kRunValueName);
        delete_run_value(kLegacyRunValueName);
        // Failed deletions are not reported one by one, but the status is read afresh and shows an
        // entry of the current names or the legacy task if one is still there.
        return autostart_status();
    }
    if (is_elevated()) {
        if (!is_installed_exe_path(exe))
            return fail("Autostart ist nur für die installierte Version im Programme-Ordner möglich. Bitte "
                        "ZizirurIzudur mit dem Installer installieren.");
        // A Run value left beside the task would start the program a second time at log-on.
        delete_run_value(kRunValueName);
        delete_run_value(kLegacyRunValueName);
        // A program that an ordinary user could replace never starts with the
        // highest run level: its task runs with the user's own rights.
        auto out = create_autostart_task(exe, exe_safe_to_run_elevated(exe));
        // Two kinds of failure: here the definition could not be written or the tool could not be
        // run; a nonzero exit code below means schtasks itself refused. Its error output need not
        // be valid UTF-8, hence the sanitizing.
        if (!out) return fail("Task-Scheduler-Autostart fehlgeschlagen: " + out.error());
        if (out->exit_code != 0) return fail("schtasks Fehler: " + text::sanitize_utf8(out->stderr_text));
        return autostart_status();
    }
    // Unlike the elevated branch, this one accepts an executable from any folder.
    if (auto written = platform::autostart_write_run_value(kRunKeyPath, kRunValueName, command); !written) {
        if (written.error().key_failed)
            return fail("Windows-Autostart-Registry-Schlüssel konnte nicht geöffnet werden.");
        return fail("Autostart-Eintrag konnte nicht in HKCU\\Run geschrieben werden.");
    }
    return autostart_status();
}

std::optional<std::string> task_xml_command(std::string_view xml) {
    const auto open = xml.find("<Command>");
    if (open == std::string_view::npos) return std::nullopt;
    // 9 is the length of "<Command>".
    const auto start = open + 9;
    const auto close = xml.find("</Command>", start);
    if (close == std::string_view::npos) return std::nullopt;
    std::string s(xml.substr(start, close - start));
    auto replace_all = [&s](std::string_view from, std::string_view to) {
        // Continues after the inserted text, so a replacement is not decoded twice: "&amp;amp;"
        // becomes "&amp;" and stays that way.
        for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
            s.replace(pos, from.size(), to);
    };
    replace_all("&quot;", "\"");
    // Ampersands come last. The other way round, "&amp;quot;" would first turn into "&quot;" and
    // then into a quote that was never in the path.
    replace_all("&amp;", "&");
    std::string_view v = text::trim_unicode_space(s);
    while (!v.empty() && v.front() == '"')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == '"')
        v.remove_suffix(1);
    return std::string(v);
}

void repair_autostart_entries() {
    const auto exe = platform::current_executable_path();
    repair_autostart_entries(text::path_from_utf8(exe));
}

void repair_autostart_entries(const fs::path& exe) {
    const bool elevated = is_elevated();
    if (elevated) {
        for (auto name : {kAutostartTaskName, kLegacyAutostartTaskName}) {
            const auto xml = task_xml(name);
            if (!xml) continue;
            const auto target = task_xml_command(*xml);
            if (!target) continue;
            const auto path = text::path_from_utf8(*target);
            // A task for another copy goes, and so does one that would start a
            // program an ordinary user can replace with the highest run level.
            if (!is_installed_exe_path(path) || (task_runs_highest(*xml) && !exe_safe_to_run_elevated(path)))
                delete_autostart_task(name);
        }
    }
    // Asked afresh, because the loop above may just have deleted the legacy task.
    const bool legacy_task = task_xml(kLegacyAutostartTaskName).has_value();
    const bool legacy_value = legacy_run_value_present();
    if (!legacy_task && !legacy_value) return;
    if (legacy_task) {
        // Without elevation, set_autostart would write a Run value beside the old task, and both
        // could start the program.
        if (!elevated) return;
        // The legacy task is removed only after the new entry exists, so a failure here leaves it
        // working.
        if (!set_autostart(true, exe)) return;
        delete_autostart_task(kLegacyAutostartTaskName);
        delete_run_value(kLegacyRunValueName);
        return;
    }
    // Without elevation, set_autostart does not touch the legacy value when enabling, so it is
    // removed below once the new one is written.
    if (!set_autostart(true, exe)) return;
    delete_run_value(kLegacyRunValueName);
}

} // namespace zz::shell
