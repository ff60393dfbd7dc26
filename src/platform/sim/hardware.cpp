/*
 * Turns the simulated CPU and memory description into the raw answers Windows would give.
 * Processor queries build byte records field by field at fixed offsets and append them to one
 * buffer, so the platform's parser walks them by their size field. Memory figures are copied
 * straight across. A fault set for the matching Windows call is taken first and yields an empty
 * answer.
 */
#include "platform/hardware.hpp"

#include "platform/sim/machine.hpp"

#include <cstring>
#include <map>

namespace zz::platform {
namespace {

// Uses memcpy because an offset need not be aligned for T. The caller must keep at + sizeof(T)
// within buf, and T is named at the call since it decides how many bytes are written.
template <class T> void put(std::vector<std::uint8_t>& buf, std::size_t at, T value) {
    std::memcpy(buf.data() + at, &value, sizeof(T));
}

// Logical processors folded into GROUP_AFFINITY masks, lowest group first.
std::map<std::uint16_t, std::uint64_t> group_masks(const std::vector<std::uint32_t>& processors) {
    std::map<std::uint16_t, std::uint64_t> masks;
    // Processor 70, for example, sets bit 6 in the mask of group 1.
    for (auto n : processors)
        masks[static_cast<std::uint16_t>(n / 64)] |= std::uint64_t{1} << (n % 64);
    return masks;
}

void put_group_affinity(std::vector<std::uint8_t>& buf, std::size_t at, std::uint16_t group,
                        std::uint64_t mask) {
    put<std::uint64_t>(buf, at, mask);
    put<std::uint16_t>(buf, at + 8, group);
}

// Records laid out as SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX.
void append_core(std::vector<std::uint8_t>& out, const sim::CpuCore& core) {
    const auto masks = group_masks(core.logical_processors);
    // A fixed part of 32 bytes is followed by one 16-byte affinity per group: a core within one
    // group takes 48 bytes, one across two groups 64.
    const std::size_t size = 32 + 16 * masks.size();
    std::vector<std::uint8_t> rec(size, 0);
    put<std::uint32_t>(rec, 0, kRelationProcessorCore);
    put<std::uint32_t>(rec, 4, static_cast<std::uint32_t>(size));
    rec[8] = core.logical_processors.size() > 1 ? 1 : 0; // LTP_PC_SMT
    rec[9] = core.efficiency_class;
    // This count must match the number of affinities written from offset 32 on, or a reader would
    // run past the record or miss some.
    put<std::uint16_t>(rec, 30, static_cast<std::uint16_t>(masks.size()));
    std::size_t at = 32;
    for (const auto& [group, mask] : masks) {
        put_group_affinity(rec, at, group, mask);
        at += 16;
    }
    out.insert(out.end(), rec.begin(), rec.end());
}

void append_cache(std::vector<std::uint8_t>& out, const sim::CpuCache& cache) {
    const auto masks = group_masks(cache.logical_processors);
    std::vector<std::uint8_t> rec(56, 0);
    put<std::uint32_t>(rec, 0, kRelationCache);
    put<std::uint32_t>(rec, 4, 56);
    rec[8] = cache.level;
    rec[9] = 16;
    put<std::uint16_t>(rec, 10, 64);
    put<std::uint32_t>(rec, 12, cache.size_bytes);
    put<std::uint32_t>(rec, 16, cache.type);
    put<std::uint16_t>(rec, 38, 1);
    // The record has room for one affinity (40 + 16 = 56), so the lowest group is used; without
    // processors it stays zero.
    if (!masks.empty()) put_group_affinity(rec, 40, masks.begin()->first, masks.begin()->second);
    out.insert(out.end(), rec.begin(), rec.end());
}

} // namespace

// A fault and an unhandled relation both give an empty buffer, so the caller can't tell them
// apart.
std::vector<std::uint8_t> logical_processor_information(std::uint32_t relation) {
    if (sim::take_fault("GetLogicalProcessorInformationEx")) return {};
    std::vector<std::uint8_t> out;
    sim::inspect([&](const sim::Machine& m) {
        if (relation == kRelationProcessorCore)
            for (const auto& core : m.hardware.cpu.cores)
                append_core(out, core);
        if (relation == kRelationCache)
            for (const auto& cache : m.hardware.cpu.caches)
                append_cache(out, cache);
    });
    return out;
}

std::optional<MemoryStatusRaw> global_memory_status() {
    if (sim::take_fault("GlobalMemoryStatusEx")) return std::nullopt;
    MemoryStatusRaw out;
    sim::inspect([&](const sim::Machine& m) {
        const auto& s = m.hardware.memory;
        out = {s.memory_load, s.total_phys, s.avail_phys, s.total_page_file, s.avail_page_file};
    });
    return out;
}

} // namespace zz::platform
