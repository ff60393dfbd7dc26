#pragma once
// The simulated network: how hosts answer echo requests, the firewall rules that
// the simulated netsh.exe keeps, the machine's sockets with their owners, the
// traffic the kernel network trace reports and the names a reverse lookup finds.
#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zz::sim {

// One scripted answer to an echo request.
struct PingAnswer {
    std::uint32_t status = 0; // IP_STATUS; 0 is success
    std::uint32_t ms = 0;     // round trip of a reply
    bool reply = true;        // false: the call returns no reply (time-out)
};

// A host's answers, used in turn and repeated from the start when they run out.
struct PingHost {
    std::vector<PingAnswer> answers;
    std::uint64_t next = 0;
};

struct FirewallRule {
    std::string name;
    std::string dir; // "in" or "out"
    std::string action;
    std::string program;
    std::string enable;
};

struct FirewallState {
    std::vector<FirewallRule> rules;
    // Steps of netsh.exe ("add-out", "add-in", "delete", "show") that fail with exit
    // code 1 and an error text; the value counts the failures left (< 0: every call).
    std::map<std::string, int> failing_steps;
    // Like wine's netsh.exe: prints nothing, exits 0 and changes nothing.
    bool silent = false;
};

// One row of the TCP table; addresses as text, IPv6 when they hold a colon.
struct TcpSocket {
    std::uint32_t pid = 0;
    std::string state = "established"; // "listen", "established", "time_wait", ...
    std::string local = "0.0.0.0";
    std::uint16_t local_port = 0;
    std::string remote = "0.0.0.0";
    std::uint16_t remote_port = 0;
};

struct UdpSocket {
    std::uint32_t pid = 0;
    std::string local = "0.0.0.0";
    std::uint16_t local_port = 0;
};

// Traffic of one process to one remote endpoint, reported by the kernel network
// trace as send and receive events of these rates (bytes per second).
struct TrafficFlow {
    std::uint32_t pid = 0;
    bool udp = false;
    std::string local;
    std::uint16_t local_port = 0;
    std::string remote;
    std::uint16_t remote_port = 0;
    double up_bps = 0;
    double down_bps = 0;
};

struct NetworkState {
    // Keyed by dotted IPv4 address; a host without an entry never answers.
    std::map<std::string, PingHost> ping_hosts;
    FirewallState firewall;
    std::int64_t open_icmp_handles = 0; // opened and not yet closed
    std::vector<TcpSocket> tcp;
    std::vector<UdpSocket> udp;
    // The next hop of the default route; empty: no route.
    std::string default_gateway;
    std::vector<TrafficFlow> traffic;
    // What nslookup.exe finds for an address; an address without an entry has no name.
    std::map<std::string, std::string> reverse_names;
};

ZZ_JSON_LENIENT(PingAnswer, status, ms, reply)
ZZ_JSON_LENIENT(PingHost, answers, next)
ZZ_JSON_LENIENT(FirewallRule, name, dir, action, program, enable)
ZZ_JSON_LENIENT(FirewallState, rules, failing_steps, silent)
ZZ_JSON_LENIENT(TcpSocket, pid, state, local, local_port, remote, remote_port)
ZZ_JSON_LENIENT(UdpSocket, pid, local, local_port)
ZZ_JSON_LENIENT(TrafficFlow, pid, udp, local, local_port, remote, remote_port, up_bps, down_bps)
ZZ_JSON_LENIENT(NetworkState, ping_hosts, firewall, open_icmp_handles, tcp, udp, default_gateway, traffic,
                reverse_names)

} // namespace zz::sim
