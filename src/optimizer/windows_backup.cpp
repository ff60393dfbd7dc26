#include "optimizer/windows_backup.hpp"

#include "core/strict_read.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "optimizer/power_plan.hpp"
#include "optimizer/system_boost.hpp"
#include "input/input_settings.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/tools.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

namespace zz::optimizer {
namespace fs = std::filesystem;
using platform::RegRoot;

namespace {

using input::kUsbSelectiveSuspendSetting;
using input::kUsbSettingsSubgroup;

struct FixedEntry {
    const char* key;
    const char* name;
    const char* kind; // nullptr: no value by default
    const char* data;
};

#define ZZ_PROFILE "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile"
#define ZZ_GAMES ZZ_PROFILE "\\Tasks\\Games"
constexpr FixedEntry kFixedEntries[] = {
    {ZZ_PROFILE, "SystemResponsiveness", "REG_DWORD", "20"},
    {ZZ_PROFILE, "NetworkThrottlingIndex", "REG_DWORD", "10"},
    {ZZ_GAMES, "GPU Priority", "REG_DWORD", "8"},
    {ZZ_GAMES, "Priority", "REG_DWORD", "2"},
    {ZZ_GAMES, "Scheduling Category", "REG_SZ", "Medium"},
    {ZZ_GAMES, "SFIO Priority", "REG_SZ", "Normal"},
    {ZZ_GAMES, "Latency Sensitive", nullptr, nullptr},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\PriorityControl", "Win32PrioritySeparation", "REG_DWORD",
     "2"},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel", "GlobalTimerResolutionRequests",
     nullptr, nullptr},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\mouclass\\Parameters", "MouseDataQueueSize", "REG_DWORD",
     "100"},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\kbdclass\\Parameters", "KeyboardDataQueueSize", "REG_DWORD",
     "100"},
    {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "EnableTransparency",
     "REG_DWORD", "1"},
    {"HKCU\\Software\\Microsoft\\GameBar", "AutoGameModeEnabled", nullptr, nullptr},
    {"HKCU\\Software\\Microsoft\\GameBar", "AllowAutoGameMode", nullptr, nullptr},
    {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications", "GlobalUserDisabled",
     nullptr, nullptr},
    {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "AppCaptureEnabled", nullptr, nullptr},
    {"HKCU\\System\\GameConfigStore", "GameDVR_Enabled", "REG_DWORD", "1"},
    // The turbo's fullscreen-optimisation values.
    {"HKCU\\System\\GameConfigStore", "GameDVR_FSEBehaviorMode", nullptr, nullptr},
    {"HKCU\\System\\GameConfigStore", "GameDVR_HonorUserFSEBehaviorMode", nullptr, nullptr},
    {"HKCU\\System\\GameConfigStore", "GameDVR_DXGIHonorFSEWindowsCompatible", nullptr, nullptr},
    // Hardware-accelerated GPU scheduling and the VBS switch with Memory Integrity.
    {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers", "HwSchMode", nullptr, nullptr},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\DeviceGuard", "EnableVirtualizationBasedSecurity", nullptr,
     nullptr},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\DeviceGuard", "RequirePlatformSecurityFeatures", nullptr,
     nullptr},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity",
     "Enabled", nullptr, nullptr},
    {"HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences", "DirectXUserGlobalSettings", nullptr, nullptr},
    {"HKCU\\Control Panel\\Mouse", "MouseSpeed", "REG_SZ", "1"},
    {"HKCU\\Control Panel\\Mouse", "MouseThreshold1", "REG_SZ", "6"},
    {"HKCU\\Control Panel\\Mouse", "MouseThreshold2", "REG_SZ", "10"},
    {"HKCU\\Control Panel\\Mouse", "SmoothMouseXCurve", "REG_BINARY",
     "0000000000000000156e000000000000004001000000000029dc0300000000000000280000000000"},
    {"HKCU\\Control Panel\\Mouse", "SmoothMouseYCurve", "REG_BINARY",
     "0000000000000000fd11010000000000002404000000000000fc12000000000000c0bb0100000000"},
    {"HKCU\\Control Panel\\Keyboard", "KeyboardDelay", "REG_SZ", "1"},
    {"HKCU\\Control Panel\\Keyboard", "KeyboardSpeed", "REG_SZ", "31"},
    {"HKCU\\Control Panel\\Desktop", "MenuShowDelay", "REG_SZ", "400"},
    // The overlay fix changes it too; Windows has no such value by default.
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\Dwm", "OverlayTestMode", nullptr, nullptr},
};
#undef ZZ_GAMES
#undef ZZ_PROFILE

// Per-program entries of the Windows graphics settings: named by the program's path.
constexpr const char* kGpuPreferencesKey = "HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences";

constexpr const char* kAdapterValueNames[] = {"*InterruptModeration", "*RSS", "*FlowControl", "EEE",
                                              "EEELinkAdvertisement"};

std::mutex& services_mutex() {
    static std::mutex m;
    return m;
}
WindowsBackupServices& services() {
    static WindowsBackupServices s;
    return s;
}
WindowsBackupServices services_copy() {
    std::lock_guard lock(services_mutex());
    return services();
}

// "HKLM\…" or "HKCU\…" (either case) split into root and sub-key.
std::optional<std::pair<RegRoot, std::string_view>> split_root(std::string_view key) {
    if (key.size() > 5 && key[4] == '\\') {
        if (text::iequals_ascii(key.substr(0, 4), "HKLM"))
            return std::pair{RegRoot::local_machine, key.substr(5)};
        if (text::iequals_ascii(key.substr(0, 4), "HKCU"))
            return std::pair{RegRoot::current_user, key.substr(5)};
    }
    return std::nullopt;
}

std::string hex_of(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::uint64_t little_endian(std::string_view bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes.size(); i > 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i - 1]);
    return v;
}

// The type name and data text as "reg.exe query" shows them.
std::pair<std::string, std::string> reg_exe_form(const platform::RegTypedValue& v) {
    switch (v.type) {
    case platform::kRegTypeDword:
        if (v.bytes.size() == 4) return {"REG_DWORD", fmt::format("0x{:x}", little_endian(v.bytes))};
        return {"REG_DWORD", hex_of(v.bytes, true)};
    case platform::kRegTypeQword:
        if (v.bytes.size() == 8) return {"REG_QWORD", fmt::format("0x{:x}", little_endian(v.bytes))};
        return {"REG_QWORD", hex_of(v.bytes, true)};
    case platform::kRegTypeSz:
    case platform::kRegTypeExpandSz: {
        const auto texts = text::utf16le_texts(v.bytes);
        return {v.type == platform::kRegTypeSz ? "REG_SZ" : "REG_EXPAND_SZ", texts.empty() ? "" : texts[0]};
    }
    case platform::kRegTypeMultiSz: {
        std::string joined;
        for (const auto& t : text::utf16le_texts(v.bytes)) {
            if (t.empty()) break;
            joined += (joined.empty() ? "" : "\\0") + t;
        }
        return {"REG_MULTI_SZ", joined};
    }
    case platform::kRegTypeBinary:
        return {"REG_BINARY", hex_of(v.bytes, true)};
    case 0:
        return {"REG_NONE", hex_of(v.bytes, true)};
    default:
        return {fmt::format("REG_TYPE_{}", v.type), hex_of(v.bytes, true)};
    }
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// REG_DWORD data as stored: "0x" and 1 to 8 hexadecimal digits, or a decimal number
// of 32 bits with an optional "+".
std::optional<std::uint32_t> parse_dword_data(std::string_view data) {
    const auto trimmed = text::trim_unicode_space(data);
    std::string_view digits = trimmed;
    int base = 10;
    if (digits.starts_with("0x")) {
        digits.remove_prefix(2);
        if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), is_hex_digit))
            return std::nullopt;
        base = 16;
    } else {
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
    }
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::optional<std::string> parse_hex_bytes(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

bool has_control_character(std::string_view utf8) {
    for (char32_t c : text::utf8_to_utf16(utf8))
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    return false;
}

std::string local_created_text() {
    static std::mutex m;
    std::lock_guard lock(m);
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (!local) return {};
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", local));
}

// --- reading the file ---------------------------------------------------------

// The first error among the reads, in order.
template <class... R> std::optional<std::string> first_error(const R&... reads) {
    std::optional<std::string> out;
    ((out = out ? out : (reads ? std::nullopt : std::optional<std::string>(reads.error()))), ...);
    return out;
}

template <class T> Result<T> read_field(const Json& object, std::string_view key, bool required) {
    const auto it = object.find(std::string(key));
    if (it == object.end()) {
        if (required) return fail(fmt::format("missing field `{}`", key));
        return T{};
    }
    return json::Read<T>::from(*it);
}

Result<RegValue> read_reg_value_record(const Json& v) {
    if (!v.is_object()) return fail(json::invalid_type(v, "struct RegValue"));
    RegValue out;
    auto key = read_field<std::string>(v, "key", true);
    auto name = read_field<std::string>(v, "name", true);
    auto kind = read_field<std::optional<std::string>>(v, "kind", false);
    auto data = read_field<std::optional<std::string>>(v, "data", false);
    auto unreadable = read_field<std::optional<bool>>(v, "unreadable", false);
    auto type = read_field<std::optional<std::uint32_t>>(v, "type", false);
    auto raw = read_field<std::optional<std::string>>(v, "raw", false);
    if (auto e = first_error(key, name, kind, data, unreadable, type, raw)) return fail(*e);
    out.type = *type;
    out.raw = *raw;
    out.key = *key;
    out.name = *name;
    out.kind = *kind;
    out.data = *data;
    out.unreadable = unreadable->value_or(false);
    return out;
}

enum class FileState { missing, usable, damaged };
struct BackupFile {
    FileState state = FileState::missing;
    std::optional<WindowsBackup> backup;
};

BackupFile read_backup_file(const fs::path& path) {
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(path, ec)) && !ec;
    if (!present) return {};
    const auto bytes = files::read_file(path);
    if (!bytes) return {FileState::damaged, std::nullopt};
    auto parsed = parse_windows_backup(*bytes);
    if (!parsed) return {FileState::damaged, std::nullopt};
    return {FileState::usable, std::move(*parsed)};
}

// Renames a damaged file so that nothing overwrites or deletes it; false when that
// did not happen (the caller then leaves the file where it is and writes nothing).
bool keep_damaged_aside(const fs::path& path) {
    return files::keep_damaged_aside(path).has_value();
}

std::optional<std::string> newest_damaged_copy(const fs::path& path) {
    std::optional<std::string> newest;
    std::error_code ec;
    const auto prefix = text::path_utf8(path.filename()) + kDamagedBackupInfix;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = text::path_utf8(it->path().filename());
        if (name.starts_with(prefix) && (!newest || name > *newest)) newest = name;
    }
    return newest;
}

std::mutex& snapshot_mutex() {
    static std::mutex m;
    return m;
}

// --- taking the snapshot --------------------------------------------------------

std::optional<bool> dynamic_tick_disabled_now() {
    auto run = platform::run_tool(bcdedit_command({"/enum", "{current}"}));
    if (!run || run->exit_code != 0) return std::nullopt;
    std::string_view rest;
    const auto lowered = text::ascii_lower(text::sanitize_utf8(run->stdout_text));
    rest = lowered;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.find("disabledynamictick") != std::string_view::npos &&
            (line.find("yes") != std::string_view::npos || line.find("ja") != std::string_view::npos))
            return true;
    }
    return false;
}

// The active plan's USB selective suspend indexes (AC, DC), each true when it is 0.
std::pair<std::optional<bool>, std::optional<bool>> usb_selective_suspend_state() {
    const auto s = input::query_usb_selective_suspend();
    return {s.ac_disabled, s.dc_disabled};
}

bool set_mouse_acceleration(bool disable) { return input::set_mouse_acceleration(disable).has_value(); }
bool set_mouse_speed(std::int32_t speed) { return input::set_mouse_speed(speed).has_value(); }

} // namespace

namespace {

// One value as the backup holds it, read now.
RegValue backed_up_value(const std::string& key, const std::string& name) {
    const auto r = read_reg_value(key, name);
    RegValue v{key, name, std::nullopt, std::nullopt, r.presence == RegPresence::unreadable};
    if (r.presence == RegPresence::present) {
        v.kind = r.kind;
        v.data = r.data;
        v.type = r.type;
        v.raw = hex_of(r.bytes, false);
    }
    return v;
}

} // namespace

WindowsBackup take_windows_snapshot() {
    WindowsBackup b;
    auto record = [&](const std::string& key, const std::string& name) {
        b.registry.push_back(backed_up_value(key, name));
    };
    for (const auto& e : backed_up_registry_values())
        record(e.key, e.name);
    for (const auto& e : backed_up_adapter_values())
        record(e.key, e.name);
    // A reading that failed stays unknown, and the restore leaves it alone.
    if (const auto p = input::get_mouse_params()) {
        b.mouse_accel_disabled = p->acceleration == 0;
        b.mouse_params = *p;
    }
    b.created = local_created_text();
    if (const auto speed = input::get_mouse_speed()) b.mouse_speed = static_cast<std::int32_t>(*speed);
    b.usb_suspend = usb_selective_suspend_state();
    b.dynamic_tick_disabled = dynamic_tick_disabled_now();
    if (const auto s = services_copy(); s.memory_compression_enabled)
        b.memory_compression = s.memory_compression_enabled();
    return b;
}

namespace {

bool write_backup(const fs::path& path, const WindowsBackup& b) {
    return files::write_file_atomic(path, json::dump_pretty(Json(b))).has_value();
}

// --- the restore -----------------------------------------------------------------

// Writes the stored value back with its type, creating the key when needed.
bool write_reg_value(const RegValue& v) {
    const auto root = split_root(v.key);
    if (!root || !v.kind || !v.data) return false;
    auto key = platform::reg_create_key(root->first, root->second, platform::kKeySetValue);
    if (!key) return false;
    if (v.type && v.raw) {
        const auto bytes = parse_hex_bytes(*v.raw);
        return bytes && platform::reg_write_typed(*key, v.name, *v.type, *bytes) == 0;
    }
    if (*v.kind == "REG_DWORD") {
        const auto d = parse_dword_data(*v.data);
        return d && platform::reg_write_dword(*key, v.name, *d) == 0;
    }
    if (*v.kind == "REG_SZ") return platform::reg_write_sz(*key, v.name, *v.data) == 0;
    if (*v.kind == "REG_BINARY") {
        const auto bytes = parse_hex_bytes(*v.data);
        return bytes && platform::reg_write_binary(*key, v.name, *bytes) == 0;
    }
    return false;
}

// A value that did not exist goes again; one that still does not exist needs nothing.
bool delete_reg_value(const RegValue& v) {
    const auto now = read_reg_value(v.key, v.name);
    if (now.presence == RegPresence::absent) return true;
    if (now.presence == RegPresence::unreadable) return false;
    const auto root = split_root(v.key);
    if (!root) return false;
    auto key = platform::reg_create_key(root->first, root->second, platform::kKeySetValue);
    if (!key) return false;
    const auto rc = platform::reg_delete_value(*key, v.name);
    return rc == 0 || rc == platform::kRegNotFound;
}

bool tool_succeeded(const platform::ToolCommand& cmd) {
    const auto run = platform::run_tool(cmd);
    return run && run->exit_code == 0;
}

bool restore_usb_suspend(const WindowsBackup& b) {
    auto index = [](const std::optional<bool>& off) { return off.value_or(false) ? "0" : "1"; };
    for (const auto& [verb, flag] : {std::pair{"/setacvalueindex", b.usb_suspend.first},
                                     std::pair{"/setdcvalueindex", b.usb_suspend.second}})
        if (!tool_succeeded(
                powercfg_command({verb, "SCHEME_CURRENT", kUsbSettingsSubgroup, kUsbSelectiveSuspendSetting, index(flag)})))
            return false;
    return tool_succeeded(powercfg_command({"/setactive", "SCHEME_CURRENT"}));
}

// Dynamic tick back on: the option goes only when the boot entry has it.
bool restore_dynamic_tick() {
    const auto disabled = dynamic_tick_disabled_now();
    if (!disabled) return false;
    if (!*disabled) return true;
    return tool_succeeded(bcdedit_command({"/deletevalue", "disabledynamictick"}));
}

std::mutex& windows_job_mutex() {
    static std::mutex m;
    return m;
}

} // namespace

void to_json(Json& j, const RegValue& v) {
    j = Json{{"key", v.key},
             {"name", v.name},
             {"kind", json::nullable(v.kind)},
             {"data", json::nullable(v.data)},
             {"unreadable", v.unreadable}};
    if (v.type) j["type"] = *v.type;
    if (v.raw) j["raw"] = *v.raw;
}

void to_json(Json& j, const WindowsBackup& b) {
    Json registry = Json::array();
    for (const auto& v : b.registry)
        registry.push_back(Json(v));
    j = Json{{"created", b.created},
             {"registry", std::move(registry)},
             {"mouse_accel_disabled", json::nullable(b.mouse_accel_disabled)},
             {"mouse_speed", json::nullable(b.mouse_speed)},
             {"usb_suspend",
              Json::array({json::nullable(b.usb_suspend.first), json::nullable(b.usb_suspend.second)})},
             {"dynamic_tick_disabled", json::nullable(b.dynamic_tick_disabled)},
             {"memory_compression", json::nullable(b.memory_compression)}};
    if (b.mouse_params)
        j["mouse_params"] = Json::array({b.mouse_params->threshold1, b.mouse_params->threshold2,
                                         b.mouse_params->acceleration});
}

Result<WindowsBackup> parse_windows_backup(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(parsed.error());
    const Json& j = *parsed;
    if (!j.is_object()) return fail(json::invalid_type(j, "struct WindowsBackup"));
    WindowsBackup b;
    auto created = read_field<std::string>(j, "created", true);
    if (!created) return fail(created.error());
    b.created = *created;
    const auto registry = j.find("registry");
    if (registry == j.end()) return fail("missing field `registry`");
    if (!registry->is_array()) return fail(json::invalid_type(*registry, "a sequence"));
    for (const auto& item : *registry) {
        auto v = read_reg_value_record(item);
        if (!v) return fail(v.error());
        b.registry.push_back(std::move(*v));
    }
    auto accel = read_field<std::optional<bool>>(j, "mouse_accel_disabled", false);
    auto speed = read_field<std::optional<std::int32_t>>(j, "mouse_speed", false);
    auto usb = read_field<std::pair<std::optional<bool>, std::optional<bool>>>(j, "usb_suspend", true);
    auto tick = read_field<std::optional<bool>>(j, "dynamic_tick_disabled", false);
    auto compression = read_field<std::optional<bool>>(j, "memory_compression", false);
    auto params = read_field<std::optional<std::vector<std::int32_t>>>(j, "mouse_params", false);
    if (auto e = first_error(accel, speed, usb, tick, compression, params)) return fail(*e);
    if (*params && (*params)->size() != 3) return fail("`mouse_params` must hold three numbers");
    if (*params) b.mouse_params = platform::MouseParams{(**params)[0], (**params)[1], (**params)[2]};
    b.mouse_accel_disabled = *accel;
    b.mouse_speed = *speed;
    b.usb_suspend = *usb;
    b.dynamic_tick_disabled = *tick;
    b.memory_compression = *compression;
    return b;
}

std::vector<BackedUpEntry> backed_up_registry_values() {
    std::vector<BackedUpEntry> out;
    for (const auto& e : kFixedEntries) {
        BackedUpEntry entry{e.key, e.name, std::nullopt};
        if (e.kind) entry.windows_default = RegDefault{e.kind, e.data};
        out.push_back(std::move(entry));
    }
    for (const auto& path : tcpip_interfaces_with_ip()) {
        out.push_back({"HKLM\\" + path, "TCPNoDelay", std::nullopt});
        out.push_back({"HKLM\\" + path, "TcpAckFrequency", std::nullopt});
    }
    return out;
}

std::vector<BackedUpEntry> backed_up_adapter_values() {
    std::vector<BackedUpEntry> out;
    for (const auto& path : physical_network_adapters())
        for (const char* name : kAdapterValueNames)
            out.push_back({"HKLM\\" + path, name, std::nullopt});
    return out;
}

RegReading read_reg_value(std::string_view key_with_root, std::string_view name) {
    const auto root = split_root(key_with_root);
    if (!root) return {RegPresence::unreadable, {}, {}};
    auto key = platform::reg_open_key_read(root->first, root->second, platform::RegView::default_view);
    if (!key)
        return {
            key.error() == platform::kRegNotFound ? RegPresence::absent : RegPresence::unreadable, {}, {}};
    const auto value = platform::reg_key_get_typed(*key, name);
    if (!value)
        return {
            value.error() == platform::kRegNotFound ? RegPresence::absent : RegPresence::unreadable, {}, {}};
    auto [kind, data] = reg_exe_form(*value);
    return {RegPresence::present, std::move(kind), std::move(data), value->type, value->bytes};
}

std::optional<std::pair<std::string, std::string>> reg_query_value(std::string_view key_with_root,
                                                                   std::string_view name) {
    auto r = read_reg_value(key_with_root, name);
    if (r.presence != RegPresence::present) return std::nullopt;
    return std::pair{std::move(r.kind), std::move(r.data)};
}

bool is_restorable_reg_value(const RegValue& v) {
    if (!v.kind) return true;
    if (!v.data) return false;
    // The stored bytes are written back as they were, whatever the type.
    if (v.raw)
        return v.type && *v.type <= platform::kRegTypeQword && v.raw->size() <= 2 * 65536 &&
               v.raw->size() % 2 == 0 && std::all_of(v.raw->begin(), v.raw->end(), is_hex_digit);
    const std::string& d = *v.data;
    if (*v.kind == "REG_SZ") return d.size() <= 256 && text::is_valid_utf8(d) && !has_control_character(d);
    if (*v.kind == "REG_DWORD") return parse_dword_data(d).has_value();
    if (*v.kind == "REG_BINARY")
        return d.size() <= 1024 && d.size() % 2 == 0 && std::all_of(d.begin(), d.end(), is_hex_digit);
    return false;
}

WindowsBackup normalize_windows_backup(WindowsBackup backup) {
    std::set<std::pair<std::string, std::string>> allowed;
    for (const auto& list : {backed_up_registry_values(), backed_up_adapter_values()})
        for (const auto& e : list)
            allowed.emplace(text::ascii_lower(e.key), text::ascii_lower(e.name));
    const auto per_program = text::ascii_lower(kGpuPreferencesKey);
    std::erase_if(backup.registry, [&](const RegValue& v) {
        const auto key = text::ascii_lower(v.key);
        return !allowed.contains({key, text::ascii_lower(v.name)}) && key != per_program;
    });
    // What cannot be written back exactly is not written, and the restore says so.
    for (auto& v : backup.registry)
        if (!is_restorable_reg_value(v)) v.unreadable = true;
    if (backup.mouse_speed && (*backup.mouse_speed < 1 || *backup.mouse_speed > 20))
        backup.mouse_speed.reset();
    return backup;
}

Result<fs::path> windows_backup_path() {
    const auto dir = shell::state_dir();
    if (!dir) return fail("Kein Statusordner: der sichere Ordner fehlt oder ist nicht vertrauenswürdig.");
    return *dir / kWindowsBackupFileName;
}

std::optional<WindowsBackup> load_windows_backup() {
    const auto path = windows_backup_path();
    if (!path) return std::nullopt;
    auto current = read_backup_file(*path);
    if (current.backup) return normalize_windows_backup(std::move(*current.backup));

    // An earlier layout kept the file in the user data folder. An elevated process
    // reads it only through a plain path, and keeps only what the lists allow.
    const auto older = shell::user_data_dir() / kWindowsBackupFileName;
    std::error_code ec;
    if (!shell::is_elevated() || fs::equivalent(older, *path, ec) || older == *path) return std::nullopt;
    const auto attributes = platform::path_attributes(older);
    if (!attributes || attributes->directory || !platform::path_free_of_reparse_points(older))
        return std::nullopt;
    auto taken = read_backup_file(older);
    if (!taken.backup) return std::nullopt;
    auto backup = normalize_windows_backup(std::move(*taken.backup));
    if (current.state == FileState::damaged && !keep_damaged_aside(*path)) return backup;
    if (write_backup(*path, backup)) fs::remove(older, ec);
    return backup;
}

bool ensure_windows_backup() {
    const auto path = windows_backup_path();
    if (!path) return false;
    // Two callers at the same moment write the file once.
    std::lock_guard lock(snapshot_mutex());
    const bool elevated = shell::is_elevated();
    const auto services = services_copy();
    if (auto loaded = load_windows_backup()) {
        // A backup of an earlier run lacks what it could not read then, or values
        // this version backs up in addition: they are read now, before the first
        // change of this run. Values it holds are never read again.
        auto b = std::move(*loaded);
        auto filled = b;
        if (elevated && !filled.dynamic_tick_disabled) filled.dynamic_tick_disabled = dynamic_tick_disabled_now();
        if (elevated && !filled.memory_compression && services.memory_compression_enabled)
            filled.memory_compression = services.memory_compression_enabled();
        std::set<std::pair<std::string, std::string>> held;
        for (const auto& v : filled.registry)
            held.emplace(text::ascii_lower(v.key), text::ascii_lower(v.name));
        for (const auto& list : {backed_up_registry_values(), backed_up_adapter_values()})
            for (const auto& e : list) {
                if (!held.contains({text::ascii_lower(e.key), text::ascii_lower(e.name)}))
                    filled.registry.push_back(backed_up_value(e.key, e.name));
            }
        return filled == b || write_backup(*path, filled);
    }
    // A file that could not be loaded may hold the only record of the values from
    // before the first tweak: it is kept aside, never overwritten.
    if (read_backup_file(*path).state == FileState::damaged && !keep_damaged_aside(*path)) return false;
    return write_backup(*path, take_windows_snapshot());
}

bool backup_knows_dynamic_tick() {
    const auto b = load_windows_backup();
    return b && b->dynamic_tick_disabled.has_value();
}

bool backup_knows_memory_compression() {
    const auto b = load_windows_backup();
    return b && b->memory_compression.has_value();
}

Result<void> back_up_gpu_preference(std::string_view exe_path) {
    const auto path = windows_backup_path();
    if (!path || !ensure_windows_backup()) return fail(kNoWindowsBackup);
    std::lock_guard lock(snapshot_mutex());
    auto backup = load_windows_backup();
    if (!backup) return fail(kNoWindowsBackup);
    const auto lower = text::ascii_lower(exe_path);
    if (std::ranges::any_of(backup->registry, [&](const RegValue& v) {
            return text::iequals_ascii(v.key, kGpuPreferencesKey) && text::ascii_lower(v.name) == lower;
        }))
        return {};
    const auto value = backed_up_value(kGpuPreferencesKey, std::string(exe_path));
    if (value.unreadable) return fail(kNoWindowsBackup);
    backup->registry.push_back(value);
    if (!write_backup(*path, *backup)) return fail(kNoWindowsBackup);
    return {};
}

Result<void> put_back_from_windows_backup(std::string_view key_with_root, std::string_view name) {
    const auto backup = load_windows_backup();
    if (!backup) return fail("Keine Sicherung der Windows-Einstellungen vorhanden.");
    for (const auto& v : backup->registry) {
        if (!text::iequals_ascii(v.key, key_with_root) || !text::iequals_ascii(v.name, name)) continue;
        if (v.unreadable)
            return fail(fmt::format("{} war vor der Änderung nicht lesbar und bleibt, wie er ist.", name));
        const bool ok = v.kind && v.data ? write_reg_value(v) : delete_reg_value(v);
        if (!ok) return fail(fmt::format("{} konnte nicht zurückgeschrieben werden.", name));
        return {};
    }
    return fail(fmt::format("{} ist nicht in der Sicherung der Windows-Einstellungen.", name));
}

void set_windows_backup_services(WindowsBackupServices s) {
    std::lock_guard lock(services_mutex());
    services() = std::move(s);
}

void to_json(Json& j, const WindowsRestoreStatus& s) {
    j = Json{{"has_backup", s.has_backup},
             {"created", json::nullable(s.created)},
             {"damaged_backup", json::nullable(s.damaged_backup)}};
}

WindowsRestoreStatus get_restore_status() {
    WindowsRestoreStatus s;
    if (auto b = load_windows_backup()) {
        s.has_backup = true;
        s.created = b->created;
    }
    if (const auto path = windows_backup_path()) {
        if (read_backup_file(*path).state == FileState::damaged)
            s.damaged_backup = kWindowsBackupFileName;
        else
            s.damaged_backup = newest_damaged_copy(*path);
    }
    return s;
}

void to_json(Json& j, const WindowsRestoreResult& r) {
    j = Json{{"from_backup", r.from_backup},
             {"restored", r.restored},
             {"failed", r.failed},
             {"needs_restart", r.needs_restart}};
}

std::string restore_group_for(const RegValue& v) {
    const auto key = text::ascii_lower(v.key);
    auto has = [&](std::string_view s) { return key.find(s) != std::string::npos; };
    if (has("mouse") || has("keyboard") || has("mouclass") || has("kbdclass") || has("desktop"))
        return "Maus und Tastatur";
    if (has("tcpip") || has("4d36e972") || v.name == "NetworkThrottlingIndex") return "Netzwerk";
    if (has("gamedvr") || has("gameconfigstore")) return "Hintergrundaufnahme";
    if (has("directx")) return "Optimierungen für Spiele im Fenster";
    if (has("deviceguard")) return "Speicher-Integrität (VBS)";
    if (has("graphicsdrivers")) return "GPU-Planung (HAGS)";
    return "Windows-Spieleinstellungen";
}

void move_restore_group(bool ok, const std::string& group, std::vector<std::string>& restored,
                        std::vector<std::string>& failed) {
    const bool in_failed = std::ranges::find(failed, group) != failed.end();
    if (ok) {
        if (!in_failed && std::ranges::find(restored, group) == restored.end()) restored.push_back(group);
        return;
    }
    if (in_failed) return;
    std::erase(restored, group);
    failed.push_back(group);
}

Result<WindowsRestoreResult> restore_windows_settings_task() {
    if (!shell::is_elevated()) return fail(kRestoreNeedsElevation);
    auto job = try_begin_windows_job();
    if (!job) return fail(kWindowsJobBusy);

    const auto path = windows_backup_path();
    // A damaged file is kept aside before anything else, so that the deletion at the
    // end can only ever remove a backup that was read.
    if (path && read_backup_file(*path).state == FileState::damaged) (void)keep_damaged_aside(*path);
    auto loaded = load_windows_backup();
    // Without a backup nothing is known of the machine's own values: nothing is
    // written (Windows defaults would change what the player set up himself).
    if (!loaded) {
        WindowsRestoreResult nothing;
        nothing.needs_restart = false;
        return nothing;
    }
    auto r = restore_windows_backup(*loaded);
    r.from_backup = true;

    if (r.failed.empty() && path) {
        std::error_code ec;
        fs::remove(*path, ec);
    }
    return r;
}

WindowsRestoreResult restore_windows_backup(const WindowsBackup& b) {
    WindowsRestoreResult r;
    for (const auto& v : b.registry) {
        // Nothing exact is known of it: left as it is, and the group says so.
        if (v.unreadable) {
            move_restore_group(false, restore_group_for(v), r.restored, r.failed);
            continue;
        }
        const bool ok = v.kind && v.data ? write_reg_value(v) : delete_reg_value(v);
        move_restore_group(ok, restore_group_for(v), r.restored, r.failed);
    }
    // The exact values from before the first change; older backups know only whether
    // acceleration was off.
    if (b.mouse_params)
        move_restore_group(input::set_mouse_params(*b.mouse_params).has_value(), "Maus und Tastatur", r.restored,
                           r.failed);
    else if (b.mouse_accel_disabled)
        move_restore_group(set_mouse_acceleration(*b.mouse_accel_disabled), "Maus und Tastatur", r.restored,
                           r.failed);
    if (b.mouse_speed)
        move_restore_group(set_mouse_speed(*b.mouse_speed), "Maus und Tastatur", r.restored, r.failed);
    move_restore_group(restore_usb_suspend(b), "USB-Energiesparen", r.restored, r.failed);
    if (b.dynamic_tick_disabled == false)
        move_restore_group(restore_dynamic_tick(), "Dynamischer Tick", r.restored, r.failed);
    if (const auto s = services_copy(); b.memory_compression && s.set_memory_compression)
        move_restore_group(s.set_memory_compression(*b.memory_compression).has_value(),
                           "Speicherkomprimierung", r.restored, r.failed);
    const auto drivers = services_copy();
    for (const auto& restore : {drivers.restore_nvidia_driver, drivers.restore_amd_intel_driver})
        if (restore) move_restore_group(restore().has_value(), "Grafiktreiber", r.restored, r.failed);
    if (drivers.restore_usb_irq)
        move_restore_group(drivers.restore_usb_irq().has_value(), "Grafiktreiber und USB", r.restored, r.failed);
    return r;
}

std::optional<std::unique_lock<std::mutex>> try_begin_windows_job() {
    std::unique_lock lock(windows_job_mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return lock;
}

} // namespace zz::optimizer
