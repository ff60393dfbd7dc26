#pragma once
// The NVIDIA GPU hardware boost: the loaded management library, the power limit and
// clock offsets of the levels "safe" and "turbo", the rollback marker that keeps the
// GPU's own values for "off" and for the watchdog, and the live status of the GPU.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/nvml.hpp"
#include "shell/settings.hpp"
#include "shell/types.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <array>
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
    // What "safe" and "turbo" set on this GPU, core and memory: the texts of the
    // levels show these, not a promise the GPU's range cannot keep.
    std::array<std::int32_t, 2> safe_offsets_mhz{0, 0};
    std::array<std::int32_t, 2> turbo_offsets_mhz{0, 0};
    std::uint64_t bar1_total_mb = 0;
    bool rebar_enabled = false;
    bool clocks_locked = false;
    bool thermal_guard_tripped = false;
    std::string status_message;
    std::optional<std::string> last_error;
    std::string status_message_en;
    std::optional<std::string> last_error_en;
};
void to_json(Json& j, const GpuBoostStatus& s);

// The core and memory offsets a level sets on a GPU that allows up to max_core and
// max_mem (before the player's own larger offsets win).
std::array<std::int32_t, 2> boost_offset_targets(GpuBoostProfile level, std::int32_t max_core,
                                                 std::int32_t max_mem);

// The loaded, initialised library with GPU 0 taken; it stays for the process's life.
using NvmlApi = platform::NvmlLibrary;

// Opens the library, resolves its entry points, initialises it and takes GPU 0;
// nothing when a required step fails, and then nothing of it is left behind: an
// initialised library is shut down and an opened one freed.
std::unique_ptr<NvmlApi> nvml_load();

// The GPU's own values from before the first boost, as the engine keeps them in
// memory and as "gpu_hw_boost_rollback.json" keeps them for the watchdog.
struct GpuBoostRollbackMarker {
    bool active = false;
    std::uint32_t original_power_limit_mw = 0;
    std::int32_t original_core_offset_mhz = 0;
    std::int32_t original_mem_offset_mhz = 0;

    bool operator==(const GpuBoostRollbackMarker&) const = default;
};
void to_json(Json& j, const GpuBoostRollbackMarker& m);
// The object form (the two offsets optional) or the array form; a key twice, a
// wrong type or a number out of range is an error.
Result<GpuBoostRollbackMarker> read_gpu_boost_marker(std::string_view bytes);

inline constexpr const char* kGpuBoostMarkerFileName = "gpu_hw_boost_rollback.json";
// In the state folder (created when missing); without one, a path below System32
// that is never created. A file left in the user data folder by an earlier version
// is not taken over: an elevated process trusts only its own folder.
std::filesystem::path gpu_boost_marker_path(const std::optional<std::filesystem::path>& state_dir);
void delete_gpu_boost_marker(const std::filesystem::path& marker_file);

// The engine's state; everything behind the engine's one mutex.
struct GpuBoostState {
    std::string status_message;
    std::optional<std::string> last_error;
    // Their English twins.
    std::string status_message_en;
    std::optional<std::string> last_error_en;
    GpuBoostRollbackMarker marker;
    std::unique_ptr<NvmlApi> nvml; // none: no NVIDIA library or GPU
    bool clocks_locked = false;
    GpuBoostProfile active_profile = GpuBoostProfile::off;
    std::optional<std::filesystem::path> state_dir; // where the marker file lives
};

// Sets one clock offset (graphics 0 or memory 2) for P-states 0 and 2, else through
// the older VF-offset setter of that domain; whether the driver took it.
bool set_clock_offset(NvmlApi& nvml, std::uint32_t domain, std::int32_t offset_mhz);

// Before the first change of a boost: the GPU's own values. They come from the
// in-memory marker when it is active, else from a marker file an earlier run left
// (when every value fits the device), else they are read now and saved in memory
// and in the file. Later boosts thus always keep the values of the first.
GpuBoostRollbackMarker write_gpu_boost_marker(GpuBoostState& state, std::uint32_t current_limit_mw,
                                              std::uint32_t default_limit_mw);

inline constexpr const char* kNvmlReadyMessage =
    "NVIDIA NVML bereit — Live GPU- & VRAM-Hardware-Boost verfügbar.";
inline constexpr const char* kNoNvmlMessage =
    "Kein NVIDIA NVML gefunden (AMD/Intel GPU) — System- & 2× Frame-Gen-Boost voll aktiv.";
inline constexpr const char* kNvmlReadyMessageEn =
    "NVIDIA NVML ready — live GPU & VRAM hardware boost available.";
inline constexpr const char* kNoNvmlMessageEn =
    "No NVIDIA NVML found (AMD/Intel GPU) — system & 2× frame-gen boost fully active.";

class GpuHardwareBoostEngine {
  public:
    static constexpr std::string_view kStateKey = "gpuHw";
    // Loads the NVIDIA management library when it is installed; never fails.
    static std::shared_ptr<GpuHardwareBoostEngine> create();
    // The marker lives in this state folder (see gpu_boost_marker_path).
    GpuHardwareBoostEngine(std::unique_ptr<NvmlApi> nvml,
                           const std::optional<std::filesystem::path>& state_dir);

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
GpuBoostStatus nvml_query_device(NvmlApi& nvml, GpuBoostProfile active_profile, bool clocks_locked,
                                 bool is_elevated, const std::string& status_message,
                                 const std::optional<std::string>& last_error);

// The status without changes; holds the engine's lock for the whole query.
GpuBoostStatus gpu_hardware_boost_status(GpuHardwareBoostEngine& engine);

// Command get_gpu_hardware_boost_status.
GpuBoostStatus get_gpu_hardware_boost_status(GpuHardwareBoostEngine& engine);

// Applies a level and returns the status; never fails: refusals and failures are in
// last_error and the status text.
GpuBoostStatus apply_gpu_hardware_boost(GpuHardwareBoostEngine& engine, GpuBoostProfile profile);

// Command set_gpu_hardware_profile: applies the level and stores it in the settings
// unless the engine refused it or could not complete it.
GpuBoostStatus set_gpu_hardware_profile(GpuHardwareBoostEngine& engine, GpuBoostProfile profile,
                                        shell::SettingsState& settings,
                                        const std::filesystem::path& settings_file);

// The watchdog's crash restore: puts the values of an active marker file back and
// deletes the file. True when it restored the GPU, false when there was nothing to
// restore (no file, or one not marked active); an error, with the file kept for a
// later attempt, when the file is unreadable, NVML is missing or a value did not take.
Result<bool> restore_gpu_boost_from_marker(const std::optional<std::filesystem::path>& state_dir);

} // namespace zz::optimizer
