#pragma once
// How far Windows is tuned for low-latency gaming: one record measured afresh on
// every call, and the registry readers it shares with the administrator tweaks.
#include "core/json.hpp"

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

// Never fails: a value that cannot be read counts as not tuned.
SystemBoostAudit system_boost_audit();

} // namespace zz::optimizer
