#pragma once
// The network monitor's process-wide state: one record behind one lock, created on
// first use and kept for the life of the process.
#include "platform/net.hpp"
#include "platform/process_list.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audits {

using MonoClock = std::chrono::steady_clock;

// Bytes of one process to one remote endpoint.
struct NetworkConnectionKey {
    std::uint32_t pid = 0;
    platform::IpAddress address;
    std::uint16_t port = 0; // host order
    bool udp = false;
    auto operator<=>(const NetworkConnectionKey&) const = default;
};

// A process as the latest snapshot listed it: what ending or blocking it is
// measured against.
struct ShownProcess {
    std::optional<platform::ProcessIdentity> identity;
    std::optional<std::string> path;
    bool is_protected = false;
};

using PingHistory = std::vector<std::optional<double>>;

struct NetworkMonitorState {
    // Ping times of the ping monitor in ms, oldest first; none for a lost echo.
    PingHistory internet_ping_history;
    PingHistory router_ping_history;
    // Programs blocked in the firewall, by path, as the user asked for them.
    std::vector<std::string> blocked_programs;
    MonoClock::time_point last_request = MonoClock::now();
    MonoClock::time_point last_rate_sample = MonoClock::now();
    // Counters since the kernel trace started, and as they stood at last_rate_sample.
    std::map<std::uint32_t, std::uint64_t> upload_bytes, download_bytes;
    std::map<NetworkConnectionKey, std::uint64_t> connection_bytes;
    std::map<std::uint32_t, std::uint64_t> previous_upload_bytes, previous_download_bytes;
    std::map<NetworkConnectionKey, std::uint64_t> previous_connection_bytes;
    // Reverse-lookup cache; an address without a name is pending or has none.
    std::map<platform::IpAddress, std::optional<std::string>> host_names;
    bool rates_available = false;
    std::map<std::uint32_t, ShownProcess> shown;
};

// Windows' own programs, which are never ended or blocked from here.
inline constexpr std::array<std::string_view, 23> PROTECTED_PROCESS_NAMES = {
    "system",          "idle",
    "svchost.exe",     "lsass.exe",
    "csrss.exe",       "wininit.exe",
    "services.exe",    "smss.exe",
    "winlogon.exe",    "dwm.exe",
    "explorer.exe",    "spoolsv.exe",
    "searchhost.exe",  "msmpeng.exe",
    "nissrv.exe",      "securityhealthservice.exe",
    "kst-core.exe",    "zizirurizudur.exe",
    "registry",        "memory compression",
    "fontdrvhost.exe", "audiodg.exe",
    "wlanext.exe",
};

// True when the lower-cased name is one of PROTECTED_PROCESS_NAMES.
bool is_protected_name(std::string_view executable_name);
// True for pids below 5, the own process and the protected names.
bool is_protected_process(std::uint32_t pid, std::string_view executable_name);

// "network_blocks.json" in the user data folder.
std::filesystem::path network_blocks_path();

// The blocked list of the file's text: a JSON array of strings, white space around
// it allowed; none for anything else.
std::optional<std::vector<std::string>> parse_network_blocks(std::string_view text);

// The local IPv4 addresses every snapshot has seen; never cleared. Behind a lock of
// its own, never taken together with the state's.
struct OwnAddresses {
    std::shared_mutex mutex;
    std::set<std::array<std::uint8_t, 4>> v4;
};

// How long the workers keep running without a snapshot request, and how often they
// look; shorter in tests.
struct NetworkWorkerTimes {
    std::chrono::milliseconds idle_limit{15000};
    std::chrono::milliseconds idle_watch_period{3000};
    std::chrono::milliseconds ping_period{1000};
    std::uint32_t ping_timeout_ms = 900;
};

// The state with its lock and the file its blocked list is kept in, plus what the
// workers share beside the state.
struct NetworkStore {
    std::mutex mutex;
    NetworkMonitorState state;
    std::filesystem::path blocks_path;
    OwnAddresses own;
    std::atomic<bool> net_etw_started{false};
    std::atomic<bool> ping_monitor_started{false};
    std::atomic<int> lookups_running{0};
    std::atomic<bool> closed_for_exit{false}; // the clean shutdown removed the blocks: no new one
    NetworkWorkerTimes times;
};

// Fresh state with the blocked list read from the file; an unreadable file gives an
// empty list and is kept beside it as "<name>.broken".
NetworkMonitorState load_network_state(const std::filesystem::path& blocks_path);

// The process-wide store, loaded on first use.
NetworkStore& network_store();

} // namespace zz::audits
