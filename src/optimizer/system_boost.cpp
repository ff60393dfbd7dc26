/*
 * Measures how far Windows is tuned for low latency and writes the administrator tweaks. Reads and
 * writes share a few small helpers: a failed read comes back as an empty optional, a refused write
 * as a message. The two actions check elevation, take the settings backup, write, and then measure
 * the audit again, so their reply shows what Windows holds and not what was asked for. Nothing is
 * remembered between calls.
 */
#include "optimizer/system_boost.hpp"

#include "core/text.hpp"
#include "optimizer/power_plan.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/registry.hpp"
#include "platform/tools.hpp"
#include "shell/win_utils.hpp"

#include <chrono>

namespace zz::optimizer {
namespace {

using platform::RegRoot;
using platform::RegView;

// Every command built by bcdedit_command carries this limit. An elevated audit waits for bcdedit,
// so the limit also bounds how long an audit can take there.
constexpr std::chrono::milliseconds kBcdeditTimeLimit{15000};

// Only the size is checked, not the registry type: a REG_BINARY of four bytes is accepted like a
// REG_DWORD. A key that does not open and a value of another size give the same empty result.
std::optional<std::uint32_t> read_four_bytes(RegRoot root, std::string_view key_path,
                                             std::string_view value) {
    auto key = platform::reg_open_key_read(root, key_path, RegView::default_view);
    if (!key) return std::nullopt;
    auto bytes = platform::reg_key_get_raw(*key, value, 4);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    // The registry stores the number low byte first, so the loop starts at the last byte: 26 00 00
    // 00 becomes 0x26, which is 38. The cast to unsigned char keeps bytes above 0x7F from being
    // sign-extended into the higher bits.
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
    return v;
}

// The UTF-16 text of a raw value up to its first NUL; only reads of more than six
// bytes count.
std::optional<std::string> address_text(const platform::RegReadKey& key, std::string_view value) {
    auto bytes = platform::reg_key_get_raw(key, value, 256);
    if (!bytes || bytes->size() <= 6) return std::nullopt;
    std::u16string units;
    // Two bytes make one unit, low byte first; an odd byte at the end is left out. Where the value
    // is a list of strings, the stop at the first NUL leaves just its first entry.
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        const auto u = static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                             (static_cast<unsigned char>((*bytes)[i + 1]) << 8));
        if (u == u'\0') break;
        units.push_back(u);
    }
    return text::utf16_to_utf8(units);
}

bool is_address(const std::optional<std::string>& t) {
    return t && t->find('.') != std::string::npos && *t != "0.0.0.0";
}

// One untuned interface is enough for false: with two interfaces of which one lacks
// TcpAckFrequency, the empty optional differs from 1 and the answer is false. Without an interface
// that has an address the answer is false too, as nothing was measured.
bool tcp_ack_tuned() {
    const auto interfaces = tcpip_interfaces_with_ip();
    if (interfaces.empty()) return false;
    for (const auto& path : interfaces)
        if (reg_get_dword(path, "TCPNoDelay") != 1u || reg_get_dword(path, "TcpAckFrequency") != 1u)
            return false;
    return true;
}

// The limits are the numbers the administrator boost writes (10, 8 and 6), but as bounds, so
// stronger settings count as well: 0, 8, 6 passes and 20, 8, 6 does not. If one of the three
// values cannot be read, the answer is false.
bool mmcss_tuned() {
    const auto responsiveness = reg_get_dword(kMultimediaProfileKey, "SystemResponsiveness");
    const auto gpu_priority = reg_get_dword(kMultimediaGamesKey, "GPU Priority");
    const auto priority = reg_get_dword(kMultimediaGamesKey, "Priority");
    return responsiveness && gpu_priority && priority && *responsiveness <= 10 && *gpu_priority >= 8 &&
           *priority >= 6;
}

// The registry switch decides; elevated, the boot entry's hypervisor launch type
// can still keep VBS running.
bool vbs_off(bool elevated) {
    // An absent value is not 0 and counts as VBS not being off. Only an explicit 0 goes on to the
    // boot entry.
    if (reg_get_dword(kDeviceGuardKey, "EnableVirtualizationBasedSecurity") != 0u) return false;
    if (!elevated) return true;
    // Only the entry Windows was started from matters. If bcdedit cannot be run, the registry
    // switch alone has the last word.
    const auto run = platform::run_tool(bcdedit_command({"/enum", "{current}"}));
    if (!run) return true;
    std::string_view rest;
    // The lowered text needs a name of its own, because rest and line are views into it for the
    // whole loop.
    const auto lowered = text::ascii_lower(run->stdout_text);
    rest = lowered;
    // Takes one line at a time off the front. The last line may have no line break; rest then
    // becomes empty and the loop ends.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The first line with this name decides: "hypervisorlaunchtype    Off" gives true, the
        // same line with "Auto" gives false. Without such a line the function answers true.
        if (line.find("hypervisorlaunchtype") != std::string_view::npos)
            return line.find("off") != std::string_view::npos;
    }
    return true;
}

// Adapter instances are numbered 0000, 0001 and so on, while the class key can hold other sub-keys
// such as Properties, which this test keeps out.
bool is_four_digits(std::u16string_view name) {
    if (name.size() != 4) return false;
    for (char16_t c : name)
        if (c < u'0' || c > u'9') return false;
    return true;
}

std::string hklm_write_refused(std::string_view key_path) {
    return "Kein Schreibzugriff auf HKLM\\" + std::string(key_path) + " (Admin nötig).";
}

struct NicProperty {
    const char* name;
    const char* text;
};
// The values are kept as text because apply_nic_gaming_properties writes them as registry strings,
// also where they look like numbers.
constexpr NicProperty kNicGamingProperties[] = {{"*InterruptModeration", "0"},
                                                {"*RSS", "1"},
                                                {"*FlowControl", "0"},
                                                {"EEE", "0"},
                                                {"EEELinkAdvertisement", "0"}};

} // namespace

platform::ToolCommand bcdedit_command(std::vector<std::string> args) {
    auto cmd = shell::system32_tool("bcdedit.exe", std::move(args));
    cmd.time_limit = kBcdeditTimeLimit;
    return cmd;
}

void to_json(Json& j, const SystemBoostAudit& a) {
    j = Json{{"active_power_plan_name", a.active_power_plan_name},
             {"active_power_plan_guid", a.active_power_plan_guid},
             {"ultimate_plan_available", a.ultimate_plan_available},
             {"mmcss_optimized", a.mmcss_optimized},
             {"network_throttling_disabled", a.network_throttling_disabled},
             {"tcp_nagle_disabled", a.tcp_nagle_disabled},
             {"win32_priority_optimized", a.win32_priority_optimized},
             {"mpo_disabled", a.mpo_disabled},
             {"vbs_disabled", a.vbs_disabled},
             {"transparency_disabled", a.transparency_disabled},
             {"is_elevated_admin", a.is_elevated_admin}};
}

// The empty result is useful in comparisons: it equals no number, so a test such as "== 1u" reads
// a missing value as not tuned without a separate check.
std::optional<std::uint32_t> reg_get_dword(std::string_view key_path, std::string_view value) {
    return read_four_bytes(RegRoot::local_machine, key_path, value);
}

std::vector<std::string> tcpip_interfaces_with_ip() {
    std::vector<std::string> out;
    auto root =
        platform::reg_open_key_read(RegRoot::local_machine, kTcpipInterfacesKey, RegView::default_view);
    if (!root) return out;
    for (const auto& name : platform::reg_key_enum_subkeys(*root, 256)) {
        const auto path = std::string(kTcpipInterfacesKey) + "\\" + text::utf16_to_utf8(name);
        auto key = platform::reg_open_key_read(RegRoot::local_machine, path, RegView::default_view);
        if (!key) continue;
        if (is_address(address_text(*key, "DhcpIPAddress")) || is_address(address_text(*key, "IPAddress")))
            out.push_back(path);
    }
    return out;
}

std::vector<std::string> physical_network_adapters() {
    std::vector<std::string> out;
    auto root =
        platform::reg_open_key_read(RegRoot::local_machine, kNetworkAdapterClassKey, RegView::default_view);
    if (!root) return out;
    for (const auto& name : platform::reg_key_enum_subkeys(*root, 64)) {
        if (!is_four_digits(name)) continue;
        auto path = std::string(kNetworkAdapterClassKey) + "\\" + text::utf16_to_utf8(name);
        // Only the presence of a readable four-byte value counts here; its number is not looked
        // at.
        if (reg_get_dword(path, "Characteristics")) out.push_back(std::move(path));
    }
    return out;
}

namespace {

// Creates the key below the root and writes one value; the two messages name the
// key and the value.
template <class Write>
Result<void> write_one(RegRoot root, std::string_view key_path, Write&& write, std::string open_failed,
                       std::string write_failed) {
    // Asks for nothing beyond the right to set values. A failure here is reported with the key's
    // message, a later one with the value's, so the text tells which of the two steps was refused.
    auto key = platform::reg_create_key(root, key_path, platform::kKeySetValue);
    if (!key) return fail(std::move(open_failed));
    if (write(*key) != 0) return fail(std::move(write_failed));
    return {};
}

} // namespace

Result<void> reg_set_dword(std::string_view key_path, std::string_view value, std::uint32_t data) {
    return write_one(
        RegRoot::local_machine, key_path,
        [&](const auto& k) { return platform::reg_write_dword(k, value, data); },
        hklm_write_refused(key_path), "Wert " + std::string(value) + " konnte nicht geschrieben werden.");
}

Result<void> reg_set_sz(std::string_view key_path, std::string_view value, std::string_view data) {
    return write_one(
        RegRoot::local_machine, key_path,
        [&](const auto& k) { return platform::reg_write_sz(k, value, data); }, hklm_write_refused(key_path),
        "String " + std::string(value) + " konnte nicht geschrieben werden.");
}

// HKEY_CURRENT_USER belongs to the account the process runs under, so these values need no
// administrator rights, unlike those of the two writers above.
Result<void> reg_set_hkcu_dword(std::string_view key_path, std::string_view value, std::uint32_t data) {
    return write_one(
        RegRoot::current_user, key_path,
        [&](const auto& k) { return platform::reg_write_dword(k, value, data); },
        "Cannot write HKCU\\" + std::string(key_path), "Failed writing " + std::string(value));
}

// Writes five values per adapter, ten for two adapters. A refused write does not stop the others.
void apply_nic_gaming_properties() {
    for (const auto& adapter : physical_network_adapters())
        for (const auto& p : kNicGamingProperties)
            (void)reg_set_sz(adapter, p.name, p.text);
}

Result<SystemBoostAudit> apply_admin_max_power_boost_impl() {
    // Elevation comes before the backup, so a refusal for lack of rights leaves no trace. The
    // backup comes before the first write because afterwards the former values could no longer be
    // read.
    if (!shell::is_elevated()) return fail(kAdminBoostNeedsElevation);
    if (!ensure_windows_backup()) return fail(kNoWindowsBackup);
    // The scheduler values the boost cannot do without: the first failure ends it,
    // and what was written before stays.
    for (const auto& write : {
             +[] { return reg_set_dword(kMultimediaProfileKey, "SystemResponsiveness", 10); },
             +[] { return reg_set_dword(kMultimediaProfileKey, "NetworkThrottlingIndex", 0xFFFFFFFFu); },
             +[] { return reg_set_dword(kMultimediaGamesKey, "GPU Priority", 8); },
             +[] { return reg_set_dword(kMultimediaGamesKey, "Priority", 6); },
             +[] { return reg_set_sz(kMultimediaGamesKey, "Scheduling Category", "High"); },
             +[] { return reg_set_sz(kMultimediaGamesKey, "SFIO Priority", "High"); },
         })
        if (auto written = write(); !written) return fail(written.error());
    (void)reg_set_sz(kMultimediaGamesKey, "Latency Sensitive", "True");
    (void)reg_set_dword(kPriorityControlKey, kPriorityControlValue, 38);
    (void)reg_set_dword(kTimerRequestsKey, "GlobalTimerResolutionRequests", 1);
    // Uses the same interface list as the audit, which asks for both values on each of them before
    // it reports tcp_nagle_disabled.
    for (const auto& path : tcpip_interfaces_with_ip()) {
        (void)reg_set_dword(path, "TCPNoDelay", 1);
        (void)reg_set_dword(path, "TcpAckFrequency", 1);
    }
    (void)reg_set_hkcu_dword(kPersonalizeKey, "EnableTransparency", 0);
    (void)reg_set_hkcu_dword(kGameBarKey, "AutoGameModeEnabled", 1);
    (void)reg_set_hkcu_dword(kGameBarKey, "AllowAutoGameMode", 1);
    (void)reg_set_hkcu_dword(kBackgroundAppsKey, "GlobalUserDisabled", 1);
    // Only with its state from before in the backup, so that the restore can put it back.
    if (backup_knows_dynamic_tick())
        (void)platform::run_tool(bcdedit_command({"/set", "disabledynamictick", "yes"}));
    apply_nic_gaming_properties();
    // Failures of the best-effort writes are not returned, so the fresh measurement is where they
    // can show: if the 38 could not be stored over a default value, win32_priority_optimized stays
    // false.
    return system_boost_audit();
}

Result<SystemBoostAudit> toggle_dwm_mpo_fix_impl(bool disable) {
    if (!shell::is_elevated()) return fail(kMpoFixNeedsElevation);
    if (!ensure_windows_backup()) return fail(kNoWindowsBackup);
    if (disable) {
        // Switching on must succeed or the caller gets the error. Switching back writes 0 instead
        // of deleting the value, and the audit counts anything other than 5 as not disabled.
        if (auto written = reg_set_dword(kDwmKey, "OverlayTestMode", 5); !written)
            return fail(written.error());
    } else {
        (void)reg_set_dword(kDwmKey, "OverlayTestMode", 0);
    }
    return system_boost_audit();
}

SystemBoostAudit system_boost_audit() {
    SystemBoostAudit a;
    // Without an answer the record keeps its defaults, the name "Windows Standard" and an empty
    // GUID.
    if (auto active = active_power_plan()) {
        a.active_power_plan_name = active->name;
        a.active_power_plan_guid = active->guid;
    }
    for (const auto& plan : list_power_plans()) {
        // The High performance plan counts as well, so the flag does not prove that an Ultimate
        // plan exists. The shortened word matches both "Ultimate Performance" and the German
        // "Ultimative Leistung".
        if (plan.guid == kHighPerformanceGuid ||
            text::ascii_lower(plan.name).find("ultimat") != std::string::npos) {
            a.ultimate_plan_available = true;
            break;
        }
    }
    a.mmcss_optimized = mmcss_tuned();
    a.network_throttling_disabled =
        reg_get_dword(kMultimediaProfileKey, "NetworkThrottlingIndex") == 0xFFFFFFFFu;
    a.tcp_nagle_disabled = tcp_ack_tuned();
    const auto separation = reg_get_dword(kPriorityControlKey, "Win32PrioritySeparation");
    // The boost writes 38, but 40 is accepted as tuned too.
    a.win32_priority_optimized = separation == 38u || separation == 40u;
    a.mpo_disabled = reg_get_dword(kDwmKey, "OverlayTestMode") == 5u;
    // Has to be set before the VBS check, which runs bcdedit only when elevated.
    a.is_elevated_admin = shell::is_elevated();
    a.vbs_disabled = vbs_off(a.is_elevated_admin);
    // Reads through the helper directly, since reg_get_dword looks only below HKEY_LOCAL_MACHINE
    // and this value belongs to the user.
    a.transparency_disabled =
        read_four_bytes(RegRoot::current_user, kPersonalizeKey, "EnableTransparency") == 0u;
    return a;
}

} // namespace zz::optimizer
