#pragma once
// What the optimiser changes on the simulated machine beside the process table:
// suspend counts and background priorities, open tokens, the timer request, the
// token's privileges, the standby list, and the registry's open keys and write times.
#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zz::sim {

struct ProcessControl {
    std::uint32_t suspend_count = 0;
    bool power_throttled = false;
    std::uint32_t io_priority = 2;   // normal
    std::uint32_t page_priority = 5; // normal
    // The working set an EmptyWorkingSet leaves; negative: an eighth of what it was.
    std::int64_t working_set_after_trim = -1;
    // GetProcessAffinityMask fails for this process.
    bool affinity_unreadable = false;
};

struct ControlState {
    std::map<std::string, ProcessControl> processes; // by pid in decimal
    std::uint64_t system_affinity_mask = 0xFFFF;
    std::uint32_t open_tokens = 0;
    // The own process's timer request (100-ns units, 0: none) and the period in force
    // before it.
    std::uint32_t timer_request = 0;
    std::uint32_t timer_base = 0;
    // The host process that holds the request: like on Windows, the request ends with it.
    std::uint32_t timer_requester = 0;
    std::vector<std::string> enabled_privileges;
    std::uint64_t standby_bytes = 6ull << 30;
    std::uint32_t standby_purges = 0;
    std::map<std::string, std::string> open_keys;              // handle -> full key path
    std::map<std::string, std::uint64_t> key_write_times;      // lower-cased full key path -> FILETIME
    std::uint64_t default_key_write_time = 133485408000000000; // 2024-01-01 00:00 UTC
};

ZZ_JSON_LENIENT(ProcessControl, suspend_count, power_throttled, io_priority, page_priority,
                working_set_after_trim, affinity_unreadable)
ZZ_JSON_LENIENT(ControlState, processes, system_affinity_mask, open_tokens, timer_request,
                timer_base, timer_requester, enabled_privileges, standby_bytes, standby_purges, open_keys, key_write_times,
                default_key_write_time)

} // namespace zz::sim
