#pragma once
// How far Windows is tuned for low-latency gaming: one record measured afresh on
// every call, and the registry readers it shares with the administrator tweaks.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/tools.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::optimizer {

inline constexpr const char* kMultimediaProfileKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
inline constexpr const char* kMultimediaGamesKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games";
inline constexpr const char* kPriorityControlKey = "SYSTEM\\CurrentControlSet\\Control\\PriorityControl";
inline constexpr const char* kDwmKey = "SOFTWARE\\Microsoft\\Windows\\Dwm";
inline constexpr const char* kDeviceGuardKey = "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard";
inline constexpr const char* kPersonalizeKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr const char* kTcpipInterfacesKey =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
inline constexpr const char* kNetworkAdapterClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kPriorityControlValue = "Win32PrioritySeparation";
inline constexpr const char* kTimerRequestsKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel";
inline constexpr const char* kGameBarKey = "Software\\Microsoft\\GameBar";
inline constexpr const char* kBackgroundAppsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications";

inline constexpr const char* kAdminBoostNeedsElevation =
    "Administrator privileges required for Kernel Gaming Scheduler & Ping Boost.";
inline constexpr const char* kMpoFixNeedsElevation = "MPO-Stutter-Fix benötigt Administrator-Rechte.";

struct SystemBoostAudit {
    std::string active_power_plan_name = "Windows Standard";
    std::string active_power_plan_guid; // lower case; empty when it could not be read
    bool ultimate_plan_available = false;
    bool mmcss_optimized = false;
    bool network_throttling_disabled = false;
    bool tcp_nagle_disabled = false;
    bool win32_priority_optimized = false;
    bool mpo_disabled = false;
    bool vbs_disabled = false;
    bool transparency_disabled = false;
    bool is_elevated_admin = false;
    bool operator==(const SystemBoostAudit&) const = default;
};
void to_json(Json& j, const SystemBoostAudit& a);

// A value below HKEY_LOCAL_MACHINE read as 4 bytes, whatever its type; nothing when
// the key does not open or the value cannot be read as 4 bytes.
std::optional<std::uint32_t> reg_get_dword(std::string_view key_path, std::string_view value);

// The full key paths of the TCP/IP interfaces that carry an IPv4 address
// (DhcpIPAddress first, then the first address of IPAddress), in registry order.
std::vector<std::string> tcpip_interfaces_with_ip();

// The adapter instances of the network class (four-digit sub-keys that carry
// "Characteristics"), as full key paths in registry order.
std::vector<std::string> physical_network_adapters();

// bcdedit.exe by its System32 path, hidden, with a time limit.
platform::ToolCommand bcdedit_command(std::vector<std::string> args);

// Never fails: a value that cannot be read counts as not tuned.
SystemBoostAudit system_boost_audit();

// Writers below HKEY_LOCAL_MACHINE (keys created when missing) and below
// HKEY_CURRENT_USER; the message names the key or the value, never the Windows code.
Result<void> reg_set_dword(std::string_view key_path, std::string_view value, std::uint32_t data);
Result<void> reg_set_sz(std::string_view key_path, std::string_view value, std::string_view data);
Result<void> reg_set_hkcu_dword(std::string_view key_path, std::string_view value, std::uint32_t data);

// The advanced properties for games on every adapter; best effort, the adapters are
// not restarted.
void apply_nic_gaming_properties();

// Both take the Windows settings backup before their first change and reply with
// the audit measured afterwards.
Result<SystemBoostAudit> apply_admin_max_power_boost_impl();
Result<SystemBoostAudit> toggle_dwm_mpo_fix_impl(bool disable);

} // namespace zz::optimizer
