#pragma once
// What the machine is made of: the processor topology with the cores recommended for
// games and for background work, the graphics adapters and the memory figures.
#include "core/json.hpp"
#include "platform/gpu.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zz::optimizer {

struct L3CacheGroup {
    std::uint64_t group_id = 0;
    std::uint64_t l3_cache_bytes = 0;
    double l3_cache_mb = 0;
    bool is_vcache_domain = false;
    std::vector<std::uint32_t> logical_processors;
    std::uint64_t physical_core_count = 0;
};

struct CpuCoreInfo {
    std::uint64_t core_index = 0;
    std::uint8_t efficiency_class = 0;
    std::string role;
    std::uint64_t l3_group_id = 0;
    bool is_vcache = false;
    std::vector<std::uint32_t> logical_processors;
    bool recommended_for_gaming = false;
};

struct CpuProfile {
    std::string brand;
    std::string vendor;
    std::uint64_t physical_cores = 0;
    std::uint64_t logical_processors = 0;
    std::string topology_kind;
    bool has_3d_vcache_asymmetry = false;
    bool has_hybrid_efficiency_classes = false;
    std::vector<L3CacheGroup> l3_cache_groups;
    std::vector<CpuCoreInfo> cores;
    std::vector<std::uint32_t> recommended_game_logical_cpus;
    std::vector<std::uint32_t> recommended_bg_logical_cpus;
};

struct GpuAdapterInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string vendor;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::string luid_key;
    std::uint64_t dedicated_vram_bytes = 0;
    std::uint64_t shared_system_bytes = 0;
    bool is_integrated = false;
    bool is_primary_discrete = false;
    std::string ai_capabilities;
    std::uint64_t current_usage_bytes = 0;
    std::uint64_t budget_bytes = 0;
    std::uint64_t non_local_usage_bytes = 0;
    std::uint64_t non_local_budget_bytes = 0;
};

struct MemoryStatus {
    std::uint64_t total_ram_bytes = 0;
    std::uint64_t available_ram_bytes = 0;
    std::uint64_t used_ram_bytes = 0;
    std::uint32_t memory_load_percent = 0;
    std::uint64_t total_pagefile_bytes = 0;
    std::uint64_t available_pagefile_bytes = 0;
};

struct AiOffloadProfile {
    bool npu_detected = false;
    std::vector<std::string> npu_devices;
    bool idle_igpu_detected = false;
    std::optional<std::string> idle_igpu_name;
    bool tensor_gpu_detected = false;
    std::optional<std::string> tensor_gpu_name;
    bool directml_available = false;
    std::string recommended_provider;
    std::string offload_strategy_summary;
    std::string offload_strategy_summary_en;
};

struct HardwareProfile {
    CpuProfile cpu;
    std::vector<GpuAdapterInfo> gpus;
    MemoryStatus memory;
    AiOffloadProfile ai_offload;
    std::string os_arch;
    std::string scanned_at_iso;
};

void to_json(Json& j, const L3CacheGroup& v);
void to_json(Json& j, const CpuCoreInfo& v);
void to_json(Json& j, const CpuProfile& v);
void to_json(Json& j, const GpuAdapterInfo& v);
void to_json(Json& j, const MemoryStatus& v);
void to_json(Json& j, const AiOffloadProfile& v);
void to_json(Json& j, const HardwareProfile& v);

// The records of GetLogicalProcessorInformationEx that the topology uses.
struct CacheRecord {
    std::uint8_t level = 0;
    std::uint32_t size_bytes = 0;
    std::vector<std::uint32_t> logical_processors; // of the first group mask
};
struct CoreRecord {
    std::uint8_t efficiency_class = 0;
    std::vector<std::uint32_t> logical_processors; // of all group masks
};

// Walks the variable-length records; stops at a record of size 0 or one that would
// run past the buffer.
std::vector<CacheRecord> parse_cache_records(std::span<const std::uint8_t> buffer);
std::vector<CoreRecord> parse_core_records(std::span<const std::uint8_t> buffer);

// The topology rules on already read data: brand and vendor identifier from the
// registry (nothing when missing), the cache and the core records.
CpuProfile build_cpu_profile(const std::optional<std::string>& brand,
                             const std::optional<std::string>& vendor_identifier,
                             const std::vector<CacheRecord>& caches, const std::vector<CoreRecord>& cores);

// "0x" + high part + "_0x" + low part, eight upper-case hexadecimal digits each.
std::string luid_key(std::int32_t high, std::uint32_t low);

// The adapter rules on the enumerated adapters: filtering, labels, the primary
// discrete adapter and the order.
std::vector<GpuAdapterInfo> build_adapter_list(const std::vector<platform::DxgiAdapterDesc>& adapters);

AiOffloadProfile build_ai_offload_profile(std::vector<std::string> npu_devices,
                                          const std::vector<GpuAdapterInfo>& gpus,
                                          bool directml_dll_readable);

// REG_SZ under HKEY_LOCAL_MACHINE, trimmed; nothing when missing or empty.
std::optional<std::string> read_hklm_string(std::string_view key_path, std::string_view value_name);

CpuProfile cpu_profile();
std::vector<GpuAdapterInfo> list_gpu_adapters();
MemoryStatus memory_status();
// Driver descriptions of the neural-processor device class, each once.
std::vector<std::string> neural_processor_devices();

// Command get_hardware_profile.
HardwareProfile get_hardware_profile();

} // namespace zz::optimizer
