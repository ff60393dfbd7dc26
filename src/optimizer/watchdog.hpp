#pragma once
// The crash-rollback journal's records.
#include <cstdint>
#include <string>

namespace zz::optimizer {

// One affinity change: the mask before it and the role of the process.
struct SavedAffinityEntry {
    std::uint32_t pid = 0;
    std::string process_name;
    std::uint64_t original_mask = 0; // 0: none was saved
    std::uint64_t applied_mask = 0;
    std::string role; // "BG-Offload" or "Gaming-Core"
};

} // namespace zz::optimizer
