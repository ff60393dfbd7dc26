#pragma once
// The simulated machine the benchmarks run on: the default machine filled up to a
// given number of processes, of which a fifth hold video memory, under a fresh root.
#include "platform/sim/machine.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zz::bench {

inline std::filesystem::path fresh_sim_root() {
    std::string dir = (std::filesystem::temp_directory_path() / "zz-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    sim::set_root(dir);
    return dir;
}

inline constexpr std::array<const char*, 10> kBackgroundNames = {
    "chrome.exe", "svchost.exe", "RuntimeBroker.exe", "msedge.exe", "conhost.exe",
    "Code.exe",   "node.exe",    "SearchHost.exe",    "ctfmon.exe", "backgroundTaskHost.exe"};

// The added processes take their names from names in turn; each has its own start time.
inline void fill_processes(sim::Machine& m, std::size_t count,
                           const std::array<const char*, 10>& names = kBackgroundNames) {
    for (std::uint32_t i = 0; m.processes.size() < count; ++i) {
        sim::Process p;
        p.pid = 20000 + i * 4;
        p.parent_pid = 4312;
        p.name = names[i % names.size()];
        p.path = "C:\\Program Files\\Bench\\" + p.name;
        p.working_set_bytes = (20 + i % 300) * 1024ull * 1024;
        p.start_time = 133800000000000000ull + i;
        if (i % 5 == 0)
            p.gpu = {
                {"0x00000000_0x0000D2F5", (i % 7) * 16ull * 1024 * 1024, 8ull * 1024 * 1024, 0.1 * (i % 3)}};
        m.processes.push_back(std::move(p));
    }
}

} // namespace zz::bench
