#pragma once
// The NVIDIA GPU hardware boost engine: the loaded management library and the boost
// state, and the live status of the first NVIDIA GPU.
#include "core/json.hpp"
#include "platform/gpu.hpp"
#include "shell/types.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zz::optimizer {

// The profile record of the turbo options, written as "off", "safe" or "turbo".
using shell::GpuBoostProfile;

struct GpuBoostStatus {
    bool nvml_available = false;
    bool can_tune_clocks = false;
    bool is_elevated_admin = false;
    std::string gpu_name;
    GpuBoostProfile active_profile = GpuBoostProfile::off;
    double power_draw_w = 0;
    std::uint32_t power_limit_w = 0;
    std::uint32_t power_default_w = 0;
    std::uint32_t power_min_w = 0;
    std::uint32_t power_max_w = 0;
    std::uint32_t temp_c = 0;
    std::uint32_t gpu_util_pct = 0;
    std::uint32_t mem_ctrl_util_pct = 0;
    std::string pstate_label;
    std::uint32_t core_clock_mhz = 0;
    std::uint32_t core_max_clock_mhz = 0;
    std::uint32_t mem_clock_mhz = 0;
    std::uint32_t mem_max_clock_mhz = 0;
    std::int32_t core_offset_mhz = 0;
    std::int32_t mem_offset_mhz = 0;
    std::int32_t max_core_offset_mhz = 0;
    std::int32_t max_mem_offset_mhz = 0;
    std::uint64_t bar1_total_mb = 0;
    bool rebar_enabled = false;
    bool clocks_locked = false;
    bool thermal_guard_tripped = false;
    std::string status_message;
    std::optional<std::string> last_error;
};
void to_json(Json& j, const GpuBoostStatus& s);

// The rollback marker as the engine keeps it in memory.
struct GpuBoostMarker {
    bool active = false;
    std::uint32_t original_power_limit_mw = 0;
    std::int32_t original_core_offset_mhz = 0;
    std::int32_t original_mem_offset_mhz = 0;
};

// The engine's state; everything behind the engine's one mutex.
struct GpuBoostState {
    std::string status_message;
    std::optional<std::string> last_error;
    GpuBoostMarker marker;
    std::unique_ptr<platform::NvmlLibrary> nvml; // none: no NVIDIA library or GPU
    bool clocks_locked = false;
    GpuBoostProfile active_profile = GpuBoostProfile::off;
};

inline constexpr const char* kNvmlReadyMessage =
    "NVIDIA NVML bereit — Live GPU- & VRAM-Hardware-Boost verfügbar.";
inline constexpr const char* kNoNvmlMessage =
    "Kein NVIDIA NVML gefunden (AMD/Intel GPU) — System- & 2× Frame-Gen-Boost voll aktiv.";

class GpuHardwareBoostEngine {
  public:
    static constexpr std::string_view kStateKey = "gpuHw";
    // Loads the NVIDIA management library when it is installed; never fails.
    static std::shared_ptr<GpuHardwareBoostEngine> create();
    explicit GpuHardwareBoostEngine(std::unique_ptr<platform::NvmlLibrary> nvml);

    // Runs f on the state under the engine's lock.
    template <class F> decltype(auto) locked(F&& f) {
        std::lock_guard lock(mutex_);
        return f(state_);
    }

  private:
    std::mutex mutex_;
    GpuBoostState state_;
};

// The record from the library's device; every call that fails leaves its figure at 0.
GpuBoostStatus nvml_query_device(platform::NvmlLibrary& nvml, GpuBoostProfile active_profile,
                                 bool clocks_locked, bool is_elevated, const std::string& status_message,
                                 const std::optional<std::string>& last_error);

// The status without changes; holds the engine's lock for the whole query.
GpuBoostStatus gpu_hardware_boost_status(GpuHardwareBoostEngine& engine);

// Command get_gpu_hardware_boost_status.
GpuBoostStatus get_gpu_hardware_boost_status(GpuHardwareBoostEngine& engine);

} // namespace zz::optimizer
