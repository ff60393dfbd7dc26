#pragma once
// Processor topology and memory figures.
#include <cstdint>
#include <optional>
#include <vector>

namespace zz::platform {

inline constexpr std::uint32_t kRelationProcessorCore = 0;
inline constexpr std::uint32_t kRelationCache = 2;

// GetLogicalProcessorInformationEx for one relation: the raw record buffer (size query
// first, then the buffer); empty on any failure.
std::vector<std::uint8_t> logical_processor_information(std::uint32_t relation);

struct MemoryStatusRaw {
    std::uint32_t memory_load = 0;
    std::uint64_t total_phys = 0;
    std::uint64_t avail_phys = 0;
    std::uint64_t total_page_file = 0;
    std::uint64_t avail_page_file = 0;
};

// GlobalMemoryStatusEx; nothing when it fails.
std::optional<MemoryStatusRaw> global_memory_status();

} // namespace zz::platform
