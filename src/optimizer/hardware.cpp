/*
 * Builds the hardware picture of the machine: CPU cores and L3 groups, display adapters, memory
 * and the place where AI work could run. Thin readers fetch raw data from the registry, the
 * processor topology, DXGI and the memory status, and pass it to build functions that work on
 * their arguments alone. For the CPU, topology buffers become cache and core records, which are
 * then joined through their logical processor numbers. The AI choice comes last because it reads
 * the finished adapter list. No state is kept between calls, and a source that cannot be read
 * leaves empty, zero or fallback values instead of an error.
 */
#include "optimizer/hardware.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"
#include "platform/hardware.hpp"
#include "platform/registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace zz::optimizer {

void to_json(Json& j, const L3CacheGroup& v) {
    j = Json{{"group_id", v.group_id},
             {"l3_cache_bytes", v.l3_cache_bytes},
             {"l3_cache_mb", v.l3_cache_mb},
             {"is_vcache_domain", v.is_vcache_domain},
             {"logical_processors", v.logical_processors},
             {"physical_core_count", v.physical_core_count}};
}

void to_json(Json& j, const CpuCoreInfo& v) {
    j = Json{{"core_index", v.core_index},
             {"efficiency_class", v.efficiency_class},
             {"role", v.role},
             {"l3_group_id", v.l3_group_id},
             {"is_vcache", v.is_vcache},
             {"logical_processors", v.logical_processors},
             {"recommended_for_gaming", v.recommended_for_gaming}};
}

void to_json(Json& j, const CpuProfile& v) {
    j = Json{{"brand", v.brand},
             {"vendor", v.vendor},
             {"physical_cores", v.physical_cores},
             {"logical_processors", v.logical_processors},
             {"topology_kind", v.topology_kind},
             {"has_3d_vcache_asymmetry", v.has_3d_vcache_asymmetry},
             {"has_hybrid_efficiency_classes", v.has_hybrid_efficiency_classes},
             {"l3_cache_groups", v.l3_cache_groups},
             {"cores", v.cores},
             {"recommended_game_logical_cpus", v.recommended_game_logical_cpus},
             {"recommended_bg_logical_cpus", v.recommended_bg_logical_cpus}};
}

void to_json(Json& j, const GpuAdapterInfo& v) {
    j = Json{{"index", v.index},
             {"name", v.name},
             {"vendor", v.vendor},
             {"vendor_id", v.vendor_id},
             {"device_id", v.device_id},
             {"luid_key", v.luid_key},
             {"dedicated_vram_bytes", v.dedicated_vram_bytes},
             {"shared_system_bytes", v.shared_system_bytes},
             {"is_integrated", v.is_integrated},
             {"is_primary_discrete", v.is_primary_discrete},
             {"ai_capabilities", v.ai_capabilities},
             {"current_usage_bytes", v.current_usage_bytes},
             {"budget_bytes", v.budget_bytes},
             {"non_local_usage_bytes", v.non_local_usage_bytes},
             {"non_local_budget_bytes", v.non_local_budget_bytes}};
}

void to_json(Json& j, const MemoryStatus& v) {
    j = Json{{"total_ram_bytes", v.total_ram_bytes},
             {"available_ram_bytes", v.available_ram_bytes},
             {"used_ram_bytes", v.used_ram_bytes},
             {"memory_load_percent", v.memory_load_percent},
             {"total_pagefile_bytes", v.total_pagefile_bytes},
             {"available_pagefile_bytes", v.available_pagefile_bytes}};
}

void to_json(Json& j, const AiOffloadProfile& v) {
    j = Json{{"npu_detected", v.npu_detected},
             {"npu_devices", v.npu_devices},
             {"idle_igpu_detected", v.idle_igpu_detected},
             {"idle_igpu_name", json::nullable(v.idle_igpu_name)},
             {"tensor_gpu_detected", v.tensor_gpu_detected},
             {"tensor_gpu_name", json::nullable(v.tensor_gpu_name)},
             {"directml_available", v.directml_available},
             {"recommended_provider", v.recommended_provider},
             {"offload_strategy_summary", v.offload_strategy_summary},
             {"offload_strategy_summary_en", v.offload_strategy_summary_en}};
}

void to_json(Json& j, const HardwareProfile& v) {
    j = Json{{"cpu", v.cpu},         {"gpus", v.gpus},
             {"memory", v.memory},   {"ai_offload", v.ai_offload},
             {"os_arch", v.os_arch}, {"scanned_at_iso", v.scanned_at_iso}};
}

namespace {

// Describes logical processor 0 only; its name and vendor stand for the whole machine.
constexpr const char* kCpuKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
// The device class whose numbered subkeys neural_processor_devices walks.
constexpr const char* kNpuClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{f01a9d53-3ff6-48d2-9f97-c8a7004be10c}";
// Only probed for readable metadata; the library is not loaded here.
constexpr const char* kDirectMlPath = "C:\\Windows\\System32\\DirectML.dll";
constexpr std::uint64_t kMiB = 1024 * 1024;

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// Copies the bytes because a field inside a record need not be aligned for T. There is no bounds
// check here, so the caller must first make sure that at + sizeof(T) lies within buf.
template <class T> T read_at(std::span<const std::uint8_t> buf, std::size_t at) {
    T v{};
    std::memcpy(&v, buf.data() + at, sizeof(T));
    return v;
}

// Turns one group's affinity mask into system-wide numbers, 64 per group and in ascending order.
// Group 1 with mask 0x5 (bits 0 and 2) appends 64 and 66. Numbers are added to what out already
// holds, so a core that spans groups can collect them over several calls.
void append_mask(std::vector<std::uint32_t>& out, std::uint16_t group, std::uint64_t mask) {
    for (std::uint32_t bit = 0; bit < 64; ++bit)
        if (mask & (std::uint64_t{1} << bit)) out.push_back(std::uint32_t{group} * 64 + bit);
}

// Calls f(relation, record) for every whole record.
template <class F> void walk_records(std::span<const std::uint8_t> buf, F&& f) {
    // Records vary in length, so each one's own size field leads to the next. f may still get a
    // record too short for its relation and has to check the length itself.
    std::size_t at = 0;
    // The relation and size fields take 8 bytes; a shorter tail ends the walk.
    while (at + 8 <= buf.size()) {
        const auto relation = read_at<std::uint32_t>(buf, at);
        const auto size = read_at<std::uint32_t>(buf, at + 4);
        // A size of 0 would never advance, and one beyond the rest of the buffer would put subspan
        // out of range. Either ends the walk, and the records already passed to f stay valid.
        if (size == 0 || size > buf.size() - at) break;
        f(relation, buf.subspan(at, size));
        at += size;
    }
}

} // namespace

// Keeps caches of every level in buffer order; build_cpu_profile picks level 3. The minimum of 50
// bytes is where the last field read ends: the 2-byte group number at offset 48.
std::vector<CacheRecord> parse_cache_records(std::span<const std::uint8_t> buffer) {
    std::vector<CacheRecord> out;
    walk_records(buffer, [&](std::uint32_t relation, std::span<const std::uint8_t> rec) {
        // Level at 8, size at 12, the first GROUP_AFFINITY at 40 (mask, then group).
        if (relation != platform::kRelationCache || rec.size() < 50) return;
        CacheRecord c;
        c.level = rec[8];
        c.size_bytes = read_at<std::uint32_t>(rec, 12);
        append_mask(c.logical_processors, read_at<std::uint16_t>(rec, 48), read_at<std::uint64_t>(rec, 40));
        out.push_back(std::move(c));
    });
    return out;
}

// Returns one entry per core record, in buffer order, which later becomes core_index. The minimum
// of 32 bytes covers the group count at offsets 30 and 31.
std::vector<CoreRecord> parse_core_records(std::span<const std::uint8_t> buffer) {
    std::vector<CoreRecord> out;
    walk_records(buffer, [&](std::uint32_t relation, std::span<const std::uint8_t> rec) {
        // Efficiency class at 9, group count at 30, GROUP_AFFINITY entries of 16 bytes from 32.
        if (relation != platform::kRelationProcessorCore || rec.size() < 32) return;
        CoreRecord c;
        c.efficiency_class = rec[9];
        const auto groups = read_at<std::uint16_t>(rec, 30);
        // An entry is read only if its 8-byte mask and 2-byte group number lie within the record,
        // whatever the group count claims. A record cut short still yields a core, just with fewer
        // logical processors.
        for (std::size_t g = 0; g < groups && 32 + 16 * g + 10 <= rec.size(); ++g)
            append_mask(c.logical_processors, read_at<std::uint16_t>(rec, 32 + 16 * g + 8),
                        read_at<std::uint64_t>(rec, 32 + 16 * g));
        out.push_back(std::move(c));
    });
    return out;
}

// Works in steps that build on each other: vendor, L3 groups, V-Cache marking, then cores with
// role and recommendation, and finally totals and label. The groups must be marked before the core
// loop, since each core copies the flag of its group. Uses nothing but its arguments, so records
// from any machine can be passed in.
CpuProfile build_cpu_profile(const std::optional<std::string>& brand,
                             const std::optional<std::string>& vendor_identifier,
                             const std::vector<CacheRecord>& caches, const std::vector<CoreRecord>& cores) {
    CpuProfile p;
    p.brand = brand.value_or("Unknown x86_64 Processor");
    const std::string id = vendor_identifier.value_or("");
    // Model and vendor tests on the brand use this upper-case copy; p.brand keeps its original
    // spelling.
    const std::string upper = text::ascii_upper(p.brand);
    // A match in either the identifier or the brand is enough. If neither names a known vendor,
    // the raw identifier is kept, which is empty when the registry had none.
    if (contains(id, "AMD") || contains(upper, "AMD"))
        p.vendor = "AMD";
    else if (contains(id, "Intel") || contains(upper, "INTEL"))
        p.vendor = "Intel";
    else
        p.vendor = id;

    for (const auto& c : caches) {
        if (c.level != 3) continue;
        L3CacheGroup g;
        // The id is the group's index in l3_cache_groups, counting level 3 caches only. The core
        // loop below uses it as an index, so the groups must not be reordered or removed.
        g.group_id = p.l3_cache_groups.size();
        g.l3_cache_bytes = c.size_bytes;
        g.l3_cache_mb = static_cast<double>(c.size_bytes) / static_cast<double>(kMiB);
        g.logical_processors = c.logical_processors;
        p.l3_cache_groups.push_back(std::move(g));
    }
    auto& groups = p.l3_cache_groups;
    bool asymmetry = false;
    if (groups.size() == 1) {
        // The limit is one byte below 90 MiB (94,371,840), so a 96 MiB cache passes and a 64 MiB
        // one does not. The size alone is not enough; the brand must also contain X3D. A single
        // group never counts as asymmetry.
        groups[0].is_vcache_domain = groups[0].l3_cache_bytes > 94'371'839 && contains(upper, "X3D");
    } else if (groups.size() >= 2) {
        const auto [lo, hi] =
            std::minmax_element(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
                return a.l3_cache_bytes < b.l3_cache_bytes;
            });
        // Copied out before the branches below, which may change the second group's size.
        const std::uint64_t max = hi->l3_cache_bytes, min = lo->l3_cache_bytes;
        // Needs both a difference and a large maximum: 96 and 32 MiB count as asymmetric, 32 and
        // 16 MiB do not, and neither do two groups of 96 MiB.
        const bool size_asymmetry = max > min && max >= 64 * kMiB;
        // Catches the listed models when the reported sizes show no asymmetry. The X3D2 exclusion
        // is needed because a name such as 9950X3D2 also contains 9950X3D.
        const bool model_asymmetry = (contains(upper, "7900X3D") || contains(upper, "7950X3D") ||
                                      contains(upper, "9900X3D") || contains(upper, "9950X3D")) &&
                                     !contains(upper, "X3D2");
        // Reported sizes take precedence over the model name because they show which group has the
        // larger cache; every group with the maximum size is marked.
        if (size_asymmetry) {
            asymmetry = true;
            for (auto& g : groups)
                g.is_vcache_domain = g.l3_cache_bytes == max;
        } else if (model_asymmetry) {
            // With no usable size difference, the first group is taken as the V-Cache one.
            asymmetry = true;
            groups[0].is_vcache_domain = true;
            // These models report the larger cache for both dies.
            if (groups[1].l3_cache_bytes == groups[0].l3_cache_bytes) {
                // 32 MiB. The group's size in bytes and in MiB must change together, as both are
                // written to the JSON. With 96 MiB reported twice, the result is 96 and 32.
                groups[1].l3_cache_bytes = 33'554'432;
                groups[1].l3_cache_mb = 32.0;
            }
        }
    }
    p.has_3d_vcache_asymmetry = asymmetry;

    // Links the two record kinds: caches and cores share nothing but logical processor numbers. If
    // a number appears in two L3 groups, the later group wins.
    std::map<std::uint32_t, std::uint64_t> group_of;
    for (const auto& g : groups)
        for (auto lp : g.logical_processors)
            group_of[lp] = g.group_id;

    bool hybrid = false;
    std::uint8_t largest = 0;
    if (!cores.empty()) {
        const auto [lo, hi] =
            std::minmax_element(cores.begin(), cores.end(), [](const auto& a, const auto& b) {
                return a.efficiency_class < b.efficiency_class;
            });
        // Two different efficiency classes are enough to call the CPU hybrid. Windows gives faster
        // cores the higher class, so the largest one marks the P-Cores below.
        hybrid = lo->efficiency_class < hi->efficiency_class;
        largest = hi->efficiency_class;
    }
    p.has_hybrid_efficiency_classes = hybrid;

    for (std::size_t i = 0; i < cores.size(); ++i) {
        const auto& rec = cores[i];
        CpuCoreInfo c;
        c.core_index = i;
        c.efficiency_class = rec.efficiency_class;
        c.logical_processors = rec.logical_processors;
        // The first logical processor decides the L3 group of the whole core. A core without any
        // is looked up as processor 0.
        const std::uint32_t first = rec.logical_processors.empty() ? 0 : rec.logical_processors.front();
        const auto found = group_of.find(first);
        // A processor that no L3 record covers falls back to group 0.
        c.l3_group_id = found == group_of.end() ? 0 : found->second;
        // Without any L3 record there is no group 0 either; the check keeps the fallback from
        // indexing an empty list, and is_vcache stays as it was.
        if (c.l3_group_id < groups.size()) {
            groups[c.l3_group_id].physical_core_count += 1;
            c.is_vcache = groups[c.l3_group_id].is_vcache_domain;
        }
        // Every core is recommended for games unless a split is found. Cache asymmetry is tested
        // before efficiency classes, so on a CPU with both the V-Cache decides and the classes are
        // ignored.
        bool game = true;
        if (asymmetry) {
            game = c.is_vcache;
            c.role = game ? "3D V-Cache CCD" : "Freq CCD (BG/Offload)";
        } else if (hybrid) {
            game = rec.efficiency_class == largest;
            c.role = game ? "P-Core" : "E-Core";
        } else {
            c.role = c.is_vcache ? "3D V-Cache Core" : "Performance Core";
        }
        c.recommended_for_gaming = game;
        auto& list = game ? p.recommended_game_logical_cpus : p.recommended_bg_logical_cpus;
        list.insert(list.end(), rec.logical_processors.begin(), rec.logical_processors.end());
        p.cores.push_back(std::move(c));
    }

    // Without a natural split the last two cores are kept free for background work.
    if (p.recommended_bg_logical_cpus.empty() && p.cores.size() > 5) {
        // The game list already holds every core's processors, so it is emptied and both lists are
        // built again. This runs only from 6 cores up; smaller CPUs keep all cores for games and
        // an empty background list.
        p.recommended_game_logical_cpus.clear();
        for (std::size_t i = 0; i < p.cores.size(); ++i) {
            auto& c = p.cores[i];
            // With 8 cores, indexes 6 and 7 are reserved and 0 to 5 stay with the game. Whole
            // cores are moved, so SMT siblings are never divided between the lists.
            const bool reserve = i + 2 >= p.cores.size();
            if (reserve) {
                c.role = "Core (BG-Reserve)";
                c.recommended_for_gaming = false;
            }
            auto& list = reserve ? p.recommended_bg_logical_cpus : p.recommended_game_logical_cpus;
            list.insert(list.end(), c.logical_processors.begin(), c.logical_processors.end());
        }
    }

    // Both totals come from the parsed core records, so they are 0 when no topology could be read.
    p.physical_cores = p.cores.size();
    for (const auto& c : p.cores)
        p.logical_processors += c.logical_processors.size();

    // Tests in the same order as the core roles, so label and roles agree. A CPU without L3
    // records ends up as "Uniform Multi-Core".
    if (asymmetry)
        p.topology_kind = "AMD Dual-CCD (3D V-Cache Asymmetrie)";
    else if (hybrid)
        p.topology_kind = "Intel Hybrid (P-Cores + E-Cores)";
    else if (groups.size() < 2)
        p.topology_kind =
            groups.size() == 1 && groups[0].is_vcache_domain ? "Single-CCD 3D V-Cache" : "Uniform Multi-Core";
    else
        p.topology_kind = "Multi-CCD (" + std::to_string(groups.size()) + " L3-Domänen)";
    return p;
}

// Joins both halves as fixed-width upper-case hex: high 0 and low 0xC3A1 give
// "0x00000000_0x0000C3A1". A negative high part prints as its unsigned bit pattern, -1 as
// 0xFFFFFFFF. The 21 characters and the terminator fit in the buffer.
std::string luid_key(std::int32_t high, std::uint32_t low) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%08X_0x%08X", static_cast<std::uint32_t>(high), low);
    return buf;
}

namespace {

constexpr std::uint32_t kVendorAmd = 0x1002;
constexpr std::uint32_t kVendorNvidia = 0x10DE;
constexpr std::uint32_t kVendorIntel = 0x8086;
constexpr std::uint32_t kVendorMicrosoft = 0x1414;

std::string vendor_name(std::uint32_t id) {
    switch (id) {
    case kVendorAmd:
        return "AMD";
    case kVendorNvidia:
        return "NVIDIA";
    case kVendorIntel:
        return "Intel";
    case 0x4D4F:
    case 0x5143:
        return "Qualcomm";
    default:
        return "Unknown";
    }
}

// Only AMD and Intel adapters can count as integrated. Up to and including 2 GiB of dedicated
// memory decides it alone; above that the name must match, which covers an integrated GPU given a
// larger share of RAM. The name must already be upper-case.
bool integrated(std::uint32_t vendor, std::uint64_t dedicated, const std::string& upper_name) {
    if (vendor != kVendorAmd && vendor != kVendorIntel) return false;
    if (dedicated <= 2'147'483'648ULL) return true;
    return contains(upper_name, "RADEON(TM) GRAPHICS") || contains(upper_name, "RADEON GRAPHICS") ||
           contains(upper_name, "UHD GRAPHICS") || contains(upper_name, "IRIS");
}

// These texts are more than display strings: build_ai_offload_profile searches them for "Tensor",
// "WMMA" and "XMX" to find a GPU with AI cores. Rewording one can change the recommended provider.
std::string ai_capabilities(std::uint32_t vendor, const std::string& upper, bool is_integrated) {
    switch (vendor) {
    case kVendorNvidia:
        if (contains(upper, "RTX 50")) return "5th-Gen Tensor Cores (FP4/FP8) + DirectML";
        if (contains(upper, "RTX 40")) return "4th-Gen Tensor Cores (FP8/FP16) + DirectML";
        if (contains(upper, "RTX 30")) return "3rd-Gen Tensor Cores (FP16) + DirectML";
        if (contains(upper, "RTX 20")) return "2nd-Gen Tensor Cores (FP16) + DirectML";
        return "CUDA / DirectML Compute (Shader FP16)";
    case kVendorAmd:
        if (is_integrated) return "RDNA iGPU Async-Compute + DirectML Offload";
        if (contains(upper, "RX 90") || contains(upper, "RX 7"))
            return "RDNA AI Accelerators (WMMA) + DirectML";
        return "DirectML / Shader Compute";
    case kVendorIntel:
        if (contains(upper, "ARC")) return "Intel XMX AI Engines + DirectML";
        return "Intel iGPU QuickSync + DirectML Offload";
    default:
        return "DirectML Compute";
    }
}

} // namespace

// Converts the DXGI descriptions, picks one primary adapter, moves it to the front and numbers the
// result. Microsoft's own and software adapters are left out, so the list can be empty even when
// DXGI returned entries.
std::vector<GpuAdapterInfo> build_adapter_list(const std::vector<platform::DxgiAdapterDesc>& adapters) {
    std::vector<GpuAdapterInfo> list;
    for (const auto& d : adapters) {
        if (d.vendor_id == kVendorMicrosoft || (d.flags & platform::kDxgiAdapterFlagSoftware)) continue;
        GpuAdapterInfo g;
        g.name = std::string(text::trim_unicode_space(d.description));
        const auto upper = text::ascii_upper(g.name);
        g.vendor = vendor_name(d.vendor_id);
        g.vendor_id = d.vendor_id;
        g.device_id = d.device_id;
        g.luid_key = luid_key(d.luid_high, d.luid_low);
        g.dedicated_vram_bytes = d.dedicated_video_memory;
        g.shared_system_bytes = d.shared_system_memory;
        // Must be set before the next line, where the AMD text depends on it.
        g.is_integrated = integrated(d.vendor_id, d.dedicated_video_memory, upper);
        g.ai_capabilities = ai_capabilities(d.vendor_id, upper, g.is_integrated);
        g.current_usage_bytes = d.local_usage;
        g.budget_bytes = d.local_budget;
        g.non_local_usage_bytes = d.non_local_usage;
        g.non_local_budget_bytes = d.non_local_budget;
        list.push_back(std::move(g));
    }
    // The primary selection below indexes the list and needs at least one entry.
    if (list.empty()) return list;
    std::size_t primary = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        // Pairs compare the discrete flag first and memory second: a discrete card with 8 GiB
        // beats an integrated GPU with 16 GiB.
        const auto key = [&](std::size_t k) {
            return std::pair(!list[k].is_integrated, list[k].dedicated_vram_bytes);
        };
        if (key(i) >= key(primary)) primary = i; // among equals the later one
    }
    // Set even when every adapter is integrated; the flag then marks the one with the most
    // dedicated memory. Code that needs a truly discrete GPU must look at is_integrated too.
    list[primary].is_primary_discrete = true;
    // The primary adapter comes first, the others follow by falling dedicated memory, and equal
    // ones keep their DXGI order.
    std::stable_sort(list.begin(), list.end(), [](const GpuAdapterInfo& a, const GpuAdapterInfo& b) {
        if (a.is_primary_discrete != b.is_primary_discrete) return a.is_primary_discrete;
        return a.dedicated_vram_bytes > b.dedicated_vram_bytes;
    });
    // Numbered after sorting, so index 0 is the primary adapter and the index does not match
    // DXGI's enumeration. luid_key is what identifies an adapter independently of the order.
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].index = static_cast<std::uint32_t>(i);
    return list;
}

// Detects all options first, then recommends one by fixed rank: NPU, idle integrated GPU, GPU with
// AI cores, CPU. The detection fields are filled whichever option wins, so a machine with an NPU
// still reports its tensor GPU.
AiOffloadProfile build_ai_offload_profile(std::vector<std::string> npu_devices,
                                          const std::vector<GpuAdapterInfo>& gpus,
                                          bool directml_dll_readable) {
    AiOffloadProfile a;
    a.npu_devices = std::move(npu_devices);
    a.npu_detected = !a.npu_devices.empty();
    // An integrated GPU counts as idle only beside a discrete one; when it is the only GPU, it has
    // the game to run.
    const bool any_discrete =
        std::any_of(gpus.begin(), gpus.end(), [](const auto& g) { return !g.is_integrated; });
    if (any_discrete)
        for (const auto& g : gpus)
            if (g.is_integrated) {
                a.idle_igpu_name = g.name;
                break;
            }
    a.idle_igpu_detected = a.idle_igpu_name.has_value();
    // Takes the first match in list order, so the primary adapter wins if it has such cores.
    for (const auto& g : gpus)
        if (contains(g.ai_capabilities, "Tensor") || contains(g.ai_capabilities, "WMMA") ||
            contains(g.ai_capabilities, "XMX")) {
            a.tensor_gpu_name = g.name;
            break;
        }
    a.tensor_gpu_detected = a.tensor_gpu_name.has_value();
    // One listed adapter is enough, even if the DLL's metadata cannot be read.
    a.directml_available = directml_dll_readable || !gpus.empty();
    if (a.npu_detected) {
        a.recommended_provider = "NPU (" + a.npu_devices.front() + ") — 0 % GPU-Last";
        a.offload_strategy_summary =
            "Dedizierte NPU erkannt: KI-Rauschunterdrückung, SSIM-Analyse & Telemetrie "
            "laufen mit 0 % Spiel-GPU-Last auf der NPU.";
        a.offload_strategy_summary_en = "Dedicated NPU found: AI noise suppression, SSIM analysis & telemetry "
                                        "run on the NPU with 0 % game GPU load.";
    } else if (a.idle_igpu_name) {
        a.recommended_provider = "Dual-GPU iGPU-Offload (" + *a.idle_igpu_name + ")";
        a.offload_strategy_summary =
            "Ungenutzte iGPU neben starker Haupt-GPU erkannt: KI-Audio, SSIM-Textur-Analyse & Capture können "
            "via "
            "DirectML komplett auf die iGPU ausgelagert werden (0 % Haupt-GPU-Verlust).";
        a.offload_strategy_summary_en = "Idle iGPU found beside a strong main GPU: AI audio, SSIM texture analysis "
                                        "& capture can move entirely to the iGPU via DirectML (0 % main GPU loss).";
    } else if (a.tensor_gpu_name) {
        a.recommended_provider = "Tensor/AI Cores (" + *a.tensor_gpu_name + " · DirectML FP16)";
        a.offload_strategy_summary =
            "Hardware-KI-Kerne auf der Haupt-GPU erkannt: DirectML FP16 "
            "Async-Compute-Pipeline für blitzschnelle SSIM-Textur-Bewertung & leichtes "
            "Post-Processing.";
        a.offload_strategy_summary_en = "AI cores found on the main GPU: DirectML FP16 async compute pipeline for "
                                        "fast SSIM texture scoring & light post-processing.";
    } else {
        a.recommended_provider = "CPU SIMD Fallback (AVX2/AVX-512)";
        a.offload_strategy_summary = "Keine dedizierte NPU/Tensor-GPU erkannt: Automatischer "
                                     "leichtgewichtiger CPU-Fallback ohne Absturzrisiko.";
        a.offload_strategy_summary_en = "No dedicated NPU/tensor GPU found: automatic lightweight CPU fallback "
                                        "without crash risk.";
    }
    return a;
}

// A failed read, an empty value and one that is blank after trimming all return nothing, so
// callers have a single case to handle.
std::optional<std::string> read_hklm_string(std::string_view key_path, std::string_view value_name) {
    auto raw = platform::reg_get_sz(platform::RegRoot::local_machine, key_path, value_name, 512);
    if (!raw || raw->empty()) return std::nullopt;
    std::u16string_view units = *raw;
    // Trailing terminators go before the conversion; NUL is not white space, and left in place it
    // would shield blanks in front of it from the trim.
    while (!units.empty() && units.back() == u'\0')
        units.remove_suffix(1);
    const auto utf8 = text::utf16_to_utf8(units);
    const auto trimmed = text::trim_unicode_space(utf8);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Caches and cores are queried separately, one buffer per relation. Missing registry values are
// passed on as empty optionals, for which build_cpu_profile has fallbacks.
CpuProfile cpu_profile() {
    const auto brand = read_hklm_string(kCpuKey, "ProcessorNameString");
    const auto vendor = read_hklm_string(kCpuKey, "VendorIdentifier");
    const auto caches = platform::logical_processor_information(platform::kRelationCache);
    const auto cores = platform::logical_processor_information(platform::kRelationProcessorCore);
    return build_cpu_profile(brand, vendor, parse_cache_records(caches), parse_core_records(cores));
}

// A failed enumeration looks the same to callers as a machine without a usable adapter: an empty
// list.
std::vector<GpuAdapterInfo> list_gpu_adapters() {
    auto adapters = platform::enumerate_dxgi_adapters();
    if (!adapters) return {};
    return build_adapter_list(*adapters);
}

// If the query fails, the default-constructed record is returned, not an error.
MemoryStatus memory_status() {
    const auto raw = platform::global_memory_status();
    if (!raw) return {};
    MemoryStatus m;
    m.total_ram_bytes = raw->total_phys;
    m.available_ram_bytes = raw->avail_phys;
    // The values are unsigned, so more available than total memory would wrap to a huge number; it
    // is reported as 0 used instead.
    m.used_ram_bytes = raw->avail_phys > raw->total_phys ? 0 : raw->total_phys - raw->avail_phys;
    m.memory_load_percent = raw->memory_load;
    m.total_pagefile_bytes = raw->total_page_file;
    m.available_pagefile_bytes = raw->avail_page_file;
    return m;
}

// Returns the driver descriptions in registry order. The order matters because
// build_ai_offload_profile names the first one in its recommendation.
std::vector<std::string> neural_processor_devices() {
    std::vector<std::string> out;
    auto names = platform::reg_enum_subkeys(platform::RegRoot::local_machine, kNpuClassKey, 128);
    if (!names) return out;
    for (const auto& name : *names) {
        // Device instances sit in subkeys of exactly four digits, such as 0000; other subkeys of
        // the class are skipped.
        if (name.size() != 4 ||
            !std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            continue;
        const auto desc =
            read_hklm_string(std::string(kNpuClassKey) + "\\" + text::utf16_to_utf8(name), "DriverDesc");
        // Two entries with the same description are listed once, so the length is the number of
        // different names, not of devices.
        if (desc && std::find(out.begin(), out.end(), *desc) == out.end()) out.push_back(*desc);
    }
    return out;
}

// Scans everything anew on each call. The adapters must be listed before the AI profile, which
// takes h.gpus as input. The time stamp is taken at the end, after all the queries.
HardwareProfile get_hardware_profile() {
    HardwareProfile h;
    h.cpu = cpu_profile();
    h.gpus = list_gpu_adapters();
    h.memory = memory_status();
    h.ai_offload = build_ai_offload_profile(neural_processor_devices(), h.gpus,
                                            platform::file_metadata_readable(kDirectMlPath));
    h.os_arch = "Windows (x86_64)";
    h.scanned_at_iso = timefmt::now_rfc3339();
    return h;
}

} // namespace zz::optimizer
