#pragma once
// Four switches that lower the network's latency for games: Nagle's algorithm off on
// every interface, no multimedia network throttling, no peer-to-peer update sharing
// and latency-friendly advanced properties on the network adapters. The values from
// before the first change are kept, and switching off puts them back.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audits {

inline constexpr const char* kDeliveryOptimizationKey =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization";
inline constexpr std::uint32_t kThrottlingOff = 0xFFFFFFFF;
inline constexpr std::uint32_t kThrottlingWindowsDefault = 10;
inline constexpr const char* kTuningBackupFileName = "network_tuning_backup.json";

struct NetworkTuningStatus {
    bool nagle_off = false;
    bool throttling_off = false;
    bool update_sharing_off = false;
    bool is_admin = false;
    bool operator==(const NetworkTuningStatus&) const = default;
};
void to_json(Json& j, const NetworkTuningStatus& s);

// What other modules give the tuning; a slot left empty skips its step.
struct NetworkTuningServices {
    // Takes the Windows settings backup when none exists yet; never fails.
    std::function<void()> ensure_windows_backup;
    // The registry key paths (below HKEY_LOCAL_MACHINE) of the network adapters.
    std::function<std::vector<std::string>()> network_adapters;
    // Where the kept values go; the state folder when empty.
    std::function<std::optional<std::filesystem::path>()> backup_dir;
};
void set_network_tuning_services(NetworkTuningServices services);

// A value as it stood before the tuning first changed it.
struct TunedValue {
    std::string item;
    std::string key; // below HKEY_LOCAL_MACHINE
    std::string name;
    std::string kind = "absent"; // "absent", "dword", "sz" or "unreadable"
    std::uint32_t dword = 0;
    std::string text;
    bool operator==(const TunedValue&) const = default;
};
void to_json(Json& j, const TunedValue& v);
// The kept values of the file's text; an error for anything else.
Result<std::vector<TunedValue>> parse_tuning_backup(std::string_view text);

// state_dir + "network_tuning_backup.json", or why there is none.
Result<std::filesystem::path> tuning_backup_path();

NetworkTuningStatus get_network_tuning_status();
Result<NetworkTuningStatus> set_network_tuning_task(std::string_view item, bool on);

} // namespace zz::audits
