#pragma once
// The workers behind the network monitor: the kernel network trace that counts the
// bytes of every process, the ping monitor of the internet and the router, and the
// reverse lookups of remote addresses. The snapshot starts them; they end by
// themselves once no snapshot was asked for within the idle limit.
#include "audits/network_state.hpp"
#include "platform/trace.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audits {

inline constexpr std::string_view kNetSessionName = "ZizirurIzudurNetEtw";
// Microsoft-Windows-Kernel-Network.
inline constexpr platform::TraceGuid kKernelNetworkProvider{
    0x7DD42A49, 0x5329, 0x4832, {0x8D, 0xFD, 0x43, 0xD9, 0x79, 0x15, 0x3A, 0x88}};
inline constexpr std::uint64_t kKernelNetworkKeywords = 0x30;
// An always-reachable anycast DNS resolver: pinged as "the internet", and the best
// route to it names the router.
inline constexpr std::array<std::uint8_t, 4> kInternetProbeAddress{1, 1, 1, 1};
inline constexpr std::size_t kPingHistoryLength = 60;

// True for ::1, 127.x.x.x and the machine's own IPv4 addresses.
bool is_local_address(OwnAddresses& own, const platform::IpAddress& address);

// Counts one kernel network event into the store; drops it when the state is busy.
void count_net_event(NetworkStore& store, const platform::TraceEvent* event);

// The trace from start to stop, on the calling thread; clears net_etw_started
// before it returns.
void run_net_etw_session(NetworkStore& store);
void stop_net_etw_session();

// One pass a period until no request came within the idle limit; clears
// ping_monitor_started when it ends.
void ping_monitor_loop(NetworkStore& store);

// The name in nslookup.exe's answer: behind "Name:" or "name =", trimmed, without
// trailing dots; none when the answer names nothing.
std::optional<std::string> parse_nslookup_name(std::string_view output);
// Looks the address up and caches the name; an address without one stays unnamed.
void reverse_dns_lookup(NetworkStore& store, const platform::IpAddress& address);

// Start a detached worker thread each.
void start_net_etw_thread(NetworkStore& store);
void start_ping_monitor_thread(NetworkStore& store);
void start_reverse_dns_thread(NetworkStore& store, std::vector<platform::IpAddress> addresses);

// Appends to a history and keeps its newest kPingHistoryLength entries.
void push_ping(PingHistory& history, std::optional<double> ms);

// Ends the trace session and lets the ping monitor run out (the clean shutdown).
void stop_network_monitor(NetworkStore& store);
// Waits until no worker of the store runs; false when the limit passed first.
bool wait_for_network_workers(NetworkStore& store, std::chrono::milliseconds limit);

} // namespace zz::audits
