#pragma once
// The simulated machine's hardware as the telemetry reads it: processor topology,
// memory, graphics adapters, performance counters, NVML, the compositor, the timer
// and the monitors.
#include "core/json.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zz::sim {

struct CpuCore {
    std::uint8_t efficiency_class = 0;
    std::vector<std::uint32_t> logical_processors; // group * 64 + bit
};

struct CpuCache {
    std::uint8_t level = 3;
    std::uint32_t type = 0; // PROCESSOR_CACHE_TYPE: 0 unified
    std::uint32_t size_bytes = 0;
    std::vector<std::uint32_t> logical_processors; // only those of the first group are reported
};

struct Cpu {
    std::vector<CpuCore> cores;
    std::vector<CpuCache> caches;
};

struct MemoryStatus {
    std::uint32_t memory_load = 0;
    std::uint64_t total_phys = 0;
    std::uint64_t avail_phys = 0;
    std::uint64_t total_page_file = 0;
    std::uint64_t avail_page_file = 0;
};

struct Adapter {
    std::string description;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::int32_t luid_high = 0;
    std::uint32_t luid_low = 0;
    std::uint64_t dedicated_video = 0;
    std::uint64_t dedicated_system = 0;
    std::uint64_t shared_system = 0;
    std::uint32_t flags = 0;
    std::uint64_t local_budget = 0;
    std::uint64_t local_usage = 0;
    std::uint64_t non_local_budget = 0;
    std::uint64_t non_local_usage = 0;
    bool lacks_adapter3 = false; // QueryInterface for IDXGIAdapter3 fails
};

// One process's use of one adapter, as the GPU counters report it.
struct ProcessGpuUse {
    std::string luid; // "0x00000000_0x0000D2F5"
    std::uint64_t dedicated_bytes = 0;
    std::uint64_t shared_bytes = 0;
    double engine_3d_pct = 0;
};

struct CounterInstance {
    std::string instance;
    double value = 0;
    std::uint32_t status = 0;
};

struct PerfCounters {
    // Counter paths that can be added; any other fails with PDH_CSTATUS_NO_OBJECT.
    std::vector<std::string> available;
    // Instances reported besides those derived from the processes and adapters.
    std::map<std::string, std::vector<CounterInstance>> extra_instances;
    double performance_limit_pct = 100;
};

// NVIDIA's management library and its GPU 0. Changing calls need elevation
// (NVML_ERROR_NO_PERMISSION otherwise) and values inside the device's ranges
// (NVML_ERROR_INVALID_ARGUMENT otherwise).
struct Nvml {
    bool installed = false;
    std::uint32_t init_rc = 0;
    std::uint32_t handle_rc = 0;
    bool device_present = true;                        // false: the handle call succeeds with a null handle
    std::vector<std::string> missing_functions;        // exported names the library lacks
    std::map<std::string, std::uint32_t> failing;      // function name -> return code
    std::vector<std::uint32_t> refused_offset_pstates; // nvmlDeviceSetClockOffsets refuses these
    // What the programs did with it: libraries opened and not freed, initialisations
    // not shut down, and every init, shutdown and changing call with its arguments.
    int open_libraries = 0;
    int initialised = 0;
    std::vector<std::string> calls;
    std::uint64_t clock_event_reasons = 0;
    std::string name;
    std::uint32_t power_usage_mw = 0;
    std::uint32_t power_limit_mw = 0;
    std::uint32_t power_default_limit_mw = 0;
    std::uint32_t power_min_limit_mw = 0;
    std::uint32_t power_max_limit_mw = 0;
    std::uint32_t temperature_c = 0;
    std::uint32_t graphics_clock_mhz = 0;
    std::uint32_t graphics_max_clock_mhz = 0;
    std::uint32_t memory_clock_mhz = 0;
    std::uint32_t memory_max_clock_mhz = 0;
    std::uint32_t pstate = 0;
    std::uint32_t gpu_util_pct = 0;
    std::uint32_t memory_util_pct = 0;
    std::uint64_t bar1_total_bytes = 0;
    std::int32_t graphics_offset_mhz = 0;
    std::int32_t graphics_offset_min_mhz = 0;
    std::int32_t graphics_offset_max_mhz = 0;
    std::int32_t memory_offset_mhz = 0;
    std::int32_t memory_offset_min_mhz = 0;
    std::int32_t memory_offset_max_mhz = 0;
};

struct TimerResolution {
    std::uint32_t maximum = 156250;
    std::uint32_t minimum = 5000;
    std::uint32_t current = 156250;
};

struct Monitor {
    std::string device_name;
    std::array<std::int32_t, 4> rect{0, 0, 1920, 1080}; // left, top, right, bottom
    bool primary = false;
    // The desktop without the taskbar (left, top, right, bottom); all zero: the whole rect.
    std::array<std::int32_t, 4> work_area{0, 0, 0, 0};
    double scale = 1.0; // the monitor's DPI over 96
    // Listed by the display-device walk; only an attached one is on the desktop.
    bool attached = true;
    // The current mode (the rect's size) reads back; false: EnumDisplaySettingsW fails.
    bool mode_readable = true;
    // The hardware gamma ramp, 768 values; empty: the identity ramp.
    std::vector<std::uint16_t> gamma_ramp;
    bool gamma_read_fails = false;  // GetDeviceGammaRamp refuses
    bool gamma_write_fails = false; // SetDeviceGammaRamp refuses
    std::vector<std::vector<std::uint16_t>> gamma_writes; // every ramp written, in order
};

// One NVIDIA display as NVAPI reports it, with its digital-vibrance range.
struct NvDisplay {
    std::string name; // as NvAPI_GetAssociatedNvidiaDisplayName gives it
    std::int32_t min_level = 0;
    std::int32_t max_level = 63;
    std::int32_t current_level = 0;
    std::int32_t default_level = 0;
    bool enum_fails = false; // NvAPI_EnumNvidiaDisplayHandle refuses its index
    bool name_fails = false;
    bool info_fails = false; // NvAPI_GetDVCInfoEx
    bool set_fails = false;  // NvAPI_SetDVCLevelEx
    std::vector<std::int32_t> levels_set;
};

// The driver settings (DRS) as NVAPI reaches them: the base profile's DWORD settings
// as the driver keeps them, and each open session's working copy, which only
// NvAPI_DRS_SaveSettings makes the driver's. A status set here is what the call
// returns instead of doing its work.
struct NvDrs {
    std::map<std::uint32_t, std::uint32_t> base_profile; // setting id -> value
    std::int32_t create_status = 0;
    bool zero_session = false; // CreateSession succeeds with a null handle
    std::int32_t load_status = 0;
    std::int32_t base_profile_status = 0;
    bool zero_profile = false; // GetBaseProfile succeeds with a null handle
    std::map<std::uint32_t, std::int32_t> set_status;    // per setting id
    std::map<std::uint32_t, std::int32_t> delete_status; // per setting id
    std::int32_t save_status = 0;
    // What the programs did: every call that changes something, in order ("set
    // 0x0005F543=1", "delete 0x20C1221E", "save"), the sessions still open, and the
    // DRS side's own successful Initialize calls and its Unload calls.
    std::vector<std::string> calls;
    std::map<std::uint64_t, std::map<std::uint32_t, std::uint32_t>> sessions;
    std::uint64_t next_session = 0x5E550001;
    int initialize_calls = 0;
    int unload_calls = 0;
};

struct Nvapi {
    bool installed = false;          // nvapi64.dll in System32
    std::int32_t init_status = 0;    // what NvAPI_Initialize returns
    std::vector<std::uint32_t> missing_interfaces; // ids nvapi_QueryInterface answers null for
    std::vector<NvDisplay> displays;
    std::int32_t initialised = 0; // Initialize calls not yet matched by Unload
    NvDrs drs;
};

// Magnification.dll and its fullscreen colour effect.
struct Magnification {
    bool installed = false;
    bool init_fails = false; // MagInitialize returns FALSE
    bool set_fails = false;  // MagSetFullscreenColorEffect returns FALSE
    bool hang = false;       // every call blocks while this is set
    bool initialised = false;
    std::vector<float> effect; // the effect in force; empty: none (the identity)
    std::uint32_t init_calls = 0;
};

struct HardwareState {
    Cpu cpu;
    MemoryStatus memory;
    std::vector<Adapter> adapters;
    PerfCounters counters;
    Nvml nvml;
    std::uint32_t dwm_refresh_numerator = 60;
    std::uint32_t dwm_refresh_denominator = 1;
    TimerResolution timer;
    std::vector<Monitor> monitors;
    Nvapi nvapi;
    Magnification magnification;
};

ZZ_JSON_LENIENT(CpuCore, efficiency_class, logical_processors)
ZZ_JSON_LENIENT(CpuCache, level, type, size_bytes, logical_processors)
ZZ_JSON_LENIENT(Cpu, cores, caches)
ZZ_JSON_LENIENT(MemoryStatus, memory_load, total_phys, avail_phys, total_page_file, avail_page_file)
ZZ_JSON_LENIENT(Adapter, description, vendor_id, device_id, luid_high, luid_low, dedicated_video,
                dedicated_system, shared_system, flags, local_budget, local_usage, non_local_budget,
                non_local_usage, lacks_adapter3)
ZZ_JSON_LENIENT(ProcessGpuUse, luid, dedicated_bytes, shared_bytes, engine_3d_pct)
ZZ_JSON_LENIENT(CounterInstance, instance, value, status)
ZZ_JSON_LENIENT(PerfCounters, available, extra_instances, performance_limit_pct)
ZZ_JSON_LENIENT(Nvml, installed, init_rc, handle_rc, device_present, missing_functions, failing,
                refused_offset_pstates, open_libraries, initialised, calls, clock_event_reasons, name,
                power_usage_mw, power_limit_mw, power_default_limit_mw, power_min_limit_mw,
                power_max_limit_mw, temperature_c, graphics_clock_mhz, graphics_max_clock_mhz,
                memory_clock_mhz, memory_max_clock_mhz, pstate, gpu_util_pct, memory_util_pct,
                bar1_total_bytes, graphics_offset_mhz, graphics_offset_min_mhz, graphics_offset_max_mhz,
                memory_offset_mhz, memory_offset_min_mhz, memory_offset_max_mhz)
ZZ_JSON_LENIENT(TimerResolution, maximum, minimum, current)
ZZ_JSON_LENIENT(Monitor, device_name, rect, primary, work_area, scale, attached, mode_readable, gamma_ramp,
                gamma_read_fails, gamma_write_fails, gamma_writes)
ZZ_JSON_LENIENT(NvDisplay, name, min_level, max_level, current_level, default_level, enum_fails, name_fails,
                info_fails, set_fails, levels_set)
ZZ_JSON_LENIENT(NvDrs, base_profile, create_status, zero_session, load_status, base_profile_status, zero_profile,
                set_status, delete_status, save_status, calls, sessions, next_session, initialize_calls,
                unload_calls)
ZZ_JSON_LENIENT(Nvapi, installed, init_status, missing_interfaces, displays, initialised, drs)
ZZ_JSON_LENIENT(Magnification, installed, init_fails, set_fails, hang, initialised, effect, init_calls)
ZZ_JSON_LENIENT(HardwareState, cpu, memory, adapters, counters, nvml, dwm_refresh_numerator,
                dwm_refresh_denominator, timer, monitors, nvapi, magnification)

// The adapter's LUID as the GPU counters name it.
std::string luid_text(std::int32_t high, std::uint32_t low);

} // namespace zz::sim
