#pragma once
// NVIDIA's management library (nvml.dll), loaded at run time. The layer only opens
// the library, looks entry points up and calls them; which ones are required, the
// order of the start and the clean-up of a start that fails are the caller's.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zz::platform {

// Every entry point the program uses, in the order of the library's table.
enum class NvmlFunction : std::uint8_t {
    init, // nvmlInit_v2
    shutdown,
    get_handle_by_index, // nvmlDeviceGetHandleByIndex_v2
    get_name,
    get_power_management_limit,
    get_power_management_default_limit,
    get_power_management_limit_constraints,
    set_power_management_limit,
    get_power_usage,
    get_temperature,
    get_clock_info,
    get_max_clock_info,
    get_bar1_memory_info,
    get_utilization_rates,
    get_performance_state,
    // Absent on older drivers.
    get_clock_offsets,
    set_clock_offsets,
    set_gpc_clk_vf_offset,
    set_mem_clk_vf_offset,
    reset_gpu_locked_clocks,
    reset_memory_locked_clocks,
    get_current_clocks_event_reasons,
    get_current_clocks_throttle_reasons,
    count
};
inline constexpr std::size_t kNvmlFunctionCount = static_cast<std::size_t>(NvmlFunction::count);
// The exported name ("nvmlDeviceGetName").
std::string_view nvml_function_name(NvmlFunction f);

inline constexpr std::uint32_t kNvmlSuccess = 0;
inline constexpr std::uint32_t kNvmlErrorFunctionNotFound = 13;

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

// One opened nvml.dll. It is freed when this object goes, unless keep_loaded was
// called. Each call returns NVML's code (0: success) and writes its outputs only on
// success; a function not resolved answers kNvmlErrorFunctionNotFound.
class NvmlLibrary {
  public:
    virtual ~NvmlLibrary() = default;
    // Looks the entry point up and remembers it; false when the library lacks it.
    virtual bool resolve(NvmlFunction f) = 0;
    virtual bool has(NvmlFunction f) const = 0;
    // The library stays in the process for good.
    virtual void keep_loaded() = 0;

    virtual std::uint32_t init() = 0;
    virtual std::uint32_t shutdown() = 0;
    // Takes the device of this index for every later call; null_handle tells a
    // success that gave no device.
    virtual std::uint32_t take_device(std::uint32_t index, bool& null_handle) = 0;

    // Writes at most buffer.size() bytes, NUL-terminated.
    virtual std::uint32_t device_get_name(std::array<char, 96>& buffer) = 0;
    virtual std::uint32_t device_get_power_usage(std::uint32_t& milliwatts) = 0;
    virtual std::uint32_t device_get_power_management_limit(std::uint32_t& milliwatts) = 0;
    virtual std::uint32_t device_get_power_management_default_limit(std::uint32_t& milliwatts) = 0;
    virtual std::uint32_t device_get_power_management_limit_constraints(std::uint32_t& min_milliwatts,
                                                                        std::uint32_t& max_milliwatts) = 0;
    virtual std::uint32_t device_set_power_management_limit(std::uint32_t milliwatts) = 0;
    virtual std::uint32_t device_get_temperature(std::uint32_t sensor, std::uint32_t& celsius) = 0;
    virtual std::uint32_t device_get_clock_info(std::uint32_t domain, std::uint32_t& mhz) = 0;
    virtual std::uint32_t device_get_max_clock_info(std::uint32_t domain, std::uint32_t& mhz) = 0;
    virtual std::uint32_t device_get_performance_state(std::uint32_t& pstate) = 0;
    virtual std::uint32_t device_get_bar1_total(std::uint64_t& bytes) = 0;
    virtual std::uint32_t device_get_utilization_rates(std::uint32_t& gpu_pct, std::uint32_t& memory_pct) = 0;
    // offset.type and offset.pstate select what is read.
    virtual std::uint32_t device_get_clock_offsets(NvmlClockOffset& offset) = 0;
    virtual std::uint32_t device_set_clock_offsets(const NvmlClockOffset& offset) = 0;
    virtual std::uint32_t device_set_gpc_clk_vf_offset(std::int32_t mhz) = 0;
    virtual std::uint32_t device_set_mem_clk_vf_offset(std::int32_t mhz) = 0;
    virtual std::uint32_t device_reset_gpu_locked_clocks() = 0;
    virtual std::uint32_t device_reset_memory_locked_clocks() = 0;
    // Through ...EventReasons, or ...ThrottleReasons where only that one was resolved.
    virtual std::uint32_t device_get_current_clocks_event_reasons(std::uint64_t& reasons) = 0;
};

// Opens nvml.dll from the System32 folder, else from NVIDIA's NVSMI folder under
// Program Files; never from the program's folder, the current folder or PATH.
// Nothing when neither opens.
std::unique_ptr<NvmlLibrary> nvml_open_library();

} // namespace zz::platform
