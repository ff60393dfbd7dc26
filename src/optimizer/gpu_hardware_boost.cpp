#include "optimizer/gpu_hardware_boost.hpp"

#include "core/text.hpp"
#include "shell/win_utils.hpp"

#include <cstring>

namespace zz::optimizer {

void to_json(Json& j, const GpuBoostStatus& s) {
    j = Json{{"nvml_available", s.nvml_available},
             {"can_tune_clocks", s.can_tune_clocks},
             {"is_elevated_admin", s.is_elevated_admin},
             {"gpu_name", s.gpu_name},
             {"active_profile", s.active_profile},
             {"power_draw_w", s.power_draw_w},
             {"power_limit_w", s.power_limit_w},
             {"power_default_w", s.power_default_w},
             {"power_min_w", s.power_min_w},
             {"power_max_w", s.power_max_w},
             {"temp_c", s.temp_c},
             {"gpu_util_pct", s.gpu_util_pct},
             {"mem_ctrl_util_pct", s.mem_ctrl_util_pct},
             {"pstate_label", s.pstate_label},
             {"core_clock_mhz", s.core_clock_mhz},
             {"core_max_clock_mhz", s.core_max_clock_mhz},
             {"mem_clock_mhz", s.mem_clock_mhz},
             {"mem_max_clock_mhz", s.mem_max_clock_mhz},
             {"core_offset_mhz", s.core_offset_mhz},
             {"mem_offset_mhz", s.mem_offset_mhz},
             {"max_core_offset_mhz", s.max_core_offset_mhz},
             {"max_mem_offset_mhz", s.max_mem_offset_mhz},
             {"bar1_total_mb", s.bar1_total_mb},
             {"rebar_enabled", s.rebar_enabled},
             {"clocks_locked", s.clocks_locked},
             {"thermal_guard_tripped", s.thermal_guard_tripped},
             {"status_message", s.status_message},
             {"last_error", json::nullable(s.last_error)}};
}

GpuHardwareBoostEngine::GpuHardwareBoostEngine(std::unique_ptr<platform::NvmlLibrary> nvml) {
    state_.status_message = nvml ? kNvmlReadyMessage : kNoNvmlMessage;
    state_.nvml = std::move(nvml);
}

std::shared_ptr<GpuHardwareBoostEngine> GpuHardwareBoostEngine::create() {
    return std::make_shared<GpuHardwareBoostEngine>(platform::nvml_load());
}

GpuBoostStatus nvml_query_device(platform::NvmlLibrary& nvml, GpuBoostProfile active_profile,
                                 bool clocks_locked, bool is_elevated, const std::string& status_message,
                                 const std::optional<std::string>& last_error) {
    GpuBoostStatus s;
    s.nvml_available = true;
    s.is_elevated_admin = is_elevated;
    s.active_profile = active_profile;
    s.clocks_locked = clocks_locked;
    s.status_message = status_message;
    s.last_error = last_error;

    std::array<char, 96> name{};
    nvml.device_get_name(name);
    const auto raw = std::string_view(name.data(), strnlen(name.data(), name.size()));
    s.gpu_name = std::string(text::trim_unicode_space(text::sanitize_utf8(raw)));
    if (s.gpu_name.empty()) s.gpu_name = "NVIDIA GPU";

    std::uint32_t usage = 0, limit = 0, default_limit = 0, min_limit = 0, max_limit = 0;
    nvml.device_get_power_usage(usage);
    nvml.device_get_power_management_limit(limit);
    nvml.device_get_power_management_default_limit(default_limit);
    nvml.device_get_power_management_limit_constraints(min_limit, max_limit);
    nvml.device_get_temperature(platform::kNvmlTemperatureGpu, s.temp_c);
    nvml.device_get_clock_info(platform::kNvmlClockGraphics, s.core_clock_mhz);
    nvml.device_get_max_clock_info(platform::kNvmlClockGraphics, s.core_max_clock_mhz);
    nvml.device_get_clock_info(platform::kNvmlClockMemory, s.mem_clock_mhz);
    nvml.device_get_max_clock_info(platform::kNvmlClockMemory, s.mem_max_clock_mhz);
    std::uint32_t pstate = 0;
    nvml.device_get_performance_state(pstate);
    std::uint64_t bar1 = 0;
    nvml.device_get_bar1_total(bar1);
    nvml.device_get_utilization_rates(s.gpu_util_pct, s.mem_ctrl_util_pct);

    const auto& optional = nvml.optional_functions();
    if (optional.get_clock_offsets) {
        for (const auto domain : {platform::kNvmlClockGraphics, platform::kNvmlClockMemory}) {
            platform::NvmlClockOffset offset;
            offset.type = domain;
            offset.pstate = 0;
            if (nvml.device_get_clock_offsets(offset) != 0) continue;
            auto& current = domain == platform::kNvmlClockGraphics ? s.core_offset_mhz : s.mem_offset_mhz;
            auto& largest =
                domain == platform::kNvmlClockGraphics ? s.max_core_offset_mhz : s.max_mem_offset_mhz;
            current = offset.clock_offset_mhz;
            largest = offset.max_clock_offset_mhz;
        }
    }

    s.power_draw_w = usage / 1000.0;
    s.power_limit_w = limit / 1000;
    s.power_default_w = default_limit / 1000;
    s.power_min_w = min_limit / 1000;
    s.power_max_w = max_limit / 1000;
    s.pstate_label = "P" + std::to_string(pstate);
    s.bar1_total_mb = bar1 / (1024 * 1024);
    s.rebar_enabled = bar1 > 4'294'967'295ULL;
    s.thermal_guard_tripped = s.temp_c >= 86;
    s.can_tune_clocks = optional.set_clock_offsets || optional.set_gpc_clk_vf_offset;
    return s;
}

GpuBoostStatus gpu_hardware_boost_status(GpuHardwareBoostEngine& engine) {
    return engine.locked([](GpuBoostState& state) {
        const bool elevated = shell::is_elevated();
        if (state.nvml)
            return nvml_query_device(*state.nvml, state.active_profile, state.clocks_locked, elevated,
                                     state.status_message, state.last_error);
        GpuBoostStatus s;
        s.is_elevated_admin = elevated;
        s.gpu_name = "Nicht-NVIDIA GPU";
        s.pstate_label = "N/A";
        s.active_profile = GpuBoostProfile::off;
        s.status_message = state.status_message;
        s.last_error = state.last_error;
        return s;
    });
}

GpuBoostStatus get_gpu_hardware_boost_status(GpuHardwareBoostEngine& engine) {
    return gpu_hardware_boost_status(engine);
}

} // namespace zz::optimizer
