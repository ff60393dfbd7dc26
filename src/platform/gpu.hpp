#pragma once
// Graphics adapters through DXGI, and NVIDIA's management library loaded at run time.
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zz::platform {

// One adapter as IDXGIAdapter3 describes it (adapters whose interface or description
// cannot be had are left out by the enumeration).
struct DxgiAdapterDesc {
    std::string description; // up to the first NUL of the 128 units
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::int32_t luid_high = 0;
    std::uint32_t luid_low = 0;
    std::uint64_t dedicated_video_memory = 0;
    std::uint64_t dedicated_system_memory = 0;
    std::uint64_t shared_system_memory = 0;
    std::uint32_t flags = 0; // DXGI_ADAPTER_FLAG
    // QueryVideoMemoryInfo of node 0; 0 where the query failed.
    std::uint64_t local_budget = 0;
    std::uint64_t local_usage = 0;
    std::uint64_t non_local_budget = 0;
    std::uint64_t non_local_usage = 0;
};

inline constexpr std::uint32_t kDxgiAdapterFlagSoftware = 2;

// IDXGIFactory6 from CreateDXGIFactory2 (kept while IsCurrent), then EnumAdapters1
// from 0 until the first failure; an error when the factory cannot be created.
Result<std::vector<DxgiAdapterDesc>> enumerate_dxgi_adapters();

// NVML clock domains and a version-1 clock-offset record.
inline constexpr std::uint32_t kNvmlClockGraphics = 0;
inline constexpr std::uint32_t kNvmlClockMemory = 2;
inline constexpr std::uint32_t kNvmlTemperatureGpu = 0;
inline constexpr std::uint32_t kNvmlClockOffsetVersion1 = 0x1000018;

struct NvmlClockOffset {
    std::uint32_t version = kNvmlClockOffsetVersion1;
    std::uint32_t type = 0;
    std::uint32_t pstate = 0;
    std::int32_t clock_offset_mhz = 0;
    std::int32_t min_clock_offset_mhz = 0;
    std::int32_t max_clock_offset_mhz = 0;
};

// Which of the functions absent on older drivers the loaded library offers.
struct NvmlOptionalFunctions {
    bool get_clock_offsets = false;
    bool set_clock_offsets = false;
    bool set_gpc_clk_vf_offset = false;
    bool set_mem_clk_vf_offset = false;
    bool reset_gpu_locked_clocks = false;
    bool reset_memory_locked_clocks = false;
    bool clock_event_reasons = false; // ...EventReasons, else ...ThrottleReasons
};

// The loaded, initialised library with the handle of GPU index 0. Each call returns
// NVML's return code (0: success) and writes its outputs only on success. The library
// stays loaded for the life of the process.
class NvmlLibrary {
  public:
    virtual ~NvmlLibrary() = default;
    virtual const NvmlOptionalFunctions& optional_functions() const = 0;
    // Writes at most buffer.size() bytes, NUL-terminated.
    virtual std::uint32_t device_get_name(std::array<char, 96>& buffer) = 0;
    virtual std::uint32_t device_get_power_usage(std::uint32_t& milliwatts) = 0;
    virtual std::uint32_t device_get_power_management_limit(std::uint32_t& milliwatts) = 0;
    virtual std::uint32_t device_get_power_management_default_limit(std::uint32_t& milliwatts) = 0;
    virtual std::uint32_t device_get_power_management_limit_constraints(std::uint32_t& min_milliwatts,
                                                                        std::uint32_t& max_milliwatts) = 0;
    virtual std::uint32_t device_get_temperature(std::uint32_t sensor, std::uint32_t& celsius) = 0;
    virtual std::uint32_t device_get_clock_info(std::uint32_t domain, std::uint32_t& mhz) = 0;
    virtual std::uint32_t device_get_max_clock_info(std::uint32_t domain, std::uint32_t& mhz) = 0;
    virtual std::uint32_t device_get_performance_state(std::uint32_t& pstate) = 0;
    virtual std::uint32_t device_get_bar1_total(std::uint64_t& bytes) = 0;
    virtual std::uint32_t device_get_utilization_rates(std::uint32_t& gpu_pct, std::uint32_t& memory_pct) = 0;
    // Only when optional_functions().get_clock_offsets.
    virtual std::uint32_t device_get_clock_offsets(NvmlClockOffset& offset) = 0;
};

// Loads "nvml.dll" (default search, then System32, then the NVSMI folder), resolves
// its functions, initialises it and takes GPU 0; nothing when any required step fails.
std::unique_ptr<NvmlLibrary> nvml_load();

} // namespace zz::platform
