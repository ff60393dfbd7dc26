#pragma once
// The network monitor's process-wide state: one record behind one lock, created on
// first use and kept for the life of the process.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audits {

struct NetworkMonitorState {
    // Programs blocked in the firewall, by path, as the user asked for them.
    std::vector<std::string> blocked_programs;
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

// The state with its lock and the file its blocked list is kept in.
struct NetworkStore {
    std::mutex mutex;
    NetworkMonitorState state;
    std::filesystem::path blocks_path;
};

// Fresh state with the blocked list read from the file; an unreadable file gives an
// empty list and is kept beside it as "<name>.broken".
NetworkMonitorState load_network_state(const std::filesystem::path& blocks_path);

// The process-wide store, loaded on first use.
NetworkStore& network_store();

} // namespace zz::audits
