#pragma once
// One view of the network monitor: every process with connections or traffic, its
// remote endpoints with host names and rates, the totals, the router and the ping
// histories. Taking it also keeps the monitor's workers running.
#include "audits/network_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz::audits {

struct NetworkRemote {
    std::string address;
    std::optional<std::string> host;
    std::uint16_t port = 0;
    std::string protocol = "TCP";
    std::string direction = "out";
    double rate_bps = 0;
};

struct NetworkProcessEntry {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<std::string> path;
    bool is_game = false;
    bool is_protected = false;
    bool blocked = false;
    double upload_bps = 0;
    double download_bps = 0;
    std::uint32_t tcp_connections = 0;
    std::uint32_t incoming_connections = 0;
    std::vector<std::uint16_t> listening_ports;
    std::uint32_t udp_ports = 0;
    std::vector<NetworkRemote> remotes;
};

struct NetworkSnapshot {
    bool rates_available = false;
    bool is_admin = false;
    double total_upload_bps = 0;
    double total_download_bps = 0;
    std::vector<NetworkProcessEntry> processes;
    std::optional<std::string> gateway;
    PingHistory ping_internet_ms;
    PingHistory ping_router_ms;
};
void to_json(Json& j, const NetworkRemote& r);
void to_json(Json& j, const NetworkProcessEntry& e);
void to_json(Json& j, const NetworkSnapshot& s);

inline constexpr std::size_t kMaxRemotesPerProcess = 12;
inline constexpr std::size_t kMaxLookupsPerSnapshot = 24;
inline constexpr std::uint32_t kTableExtraBytes = 4096;


// A fresh entry: the walk's name ("System" for pid 4, else "PID <n>"), the game and
// protection marks, everything else empty.
NetworkProcessEntry new_network_process_entry(const std::map<std::uint32_t, std::string>& names,
                                              std::uint32_t pid);

NetworkSnapshot take_network_snapshot(NetworkStore& store);
NetworkSnapshot take_network_snapshot();

// Ends a process the latest snapshot listed, when it is still that process and
// neither Windows' nor the program's own.
Result<void> network_end_process(NetworkStore& store, std::uint32_t pid);

// A program path the latest snapshot listed for a process that may be blocked; the
// refusal otherwise.
Result<void> check_blockable_program(NetworkStore& store, const std::string& path);

} // namespace zz::audits
