#pragma once
// The simulated network: how hosts answer echo requests, and the firewall rules that
// the simulated netsh.exe keeps.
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

struct NetworkState {
    // Keyed by dotted IPv4 address; a host without an entry never answers.
    std::map<std::string, PingHost> ping_hosts;
    FirewallState firewall;
    std::int64_t open_icmp_handles = 0; // opened and not yet closed
};

ZZ_JSON_LENIENT(PingAnswer, status, ms, reply)
ZZ_JSON_LENIENT(PingHost, answers, next)
ZZ_JSON_LENIENT(FirewallRule, name, dir, action, program, enable)
ZZ_JSON_LENIENT(FirewallState, rules, failing_steps, silent)
ZZ_JSON_LENIENT(NetworkState, ping_hosts, firewall, open_icmp_handles)

} // namespace zz::sim
