#pragma once
// The user's settings and the records they are made of, with their JSON forms.
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/strict_read.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::shell {

// The GPU boost level of the turbo.
enum class GpuBoostProfile { off = 0, safe = 1, turbo = 2 };

// The turbo options.
struct BoostConfig {
    bool trim_working_sets = true;
    bool pin_bg_to_offload_cores = true;
    bool suspend_selected_hogs = false;
    bool enable_low_latency_timer = true;
    bool exclude_voice_apps = true;
    // Present (also empty): only these processes are suspended.
    std::optional<std::vector<std::uint32_t>> custom_suspend_pids;
    std::optional<std::uint32_t> target_game_pid;
    bool enable_ultimate_power_plan = true;
    bool purge_standby_ram = true;
    GpuBoostProfile gpu_boost_profile = GpuBoostProfile::safe;

    bool operator==(const BoostConfig&) const = default;
};

std::string default_target_monitor();

struct DisplayClarityConfig {
    bool enabled = false;
    float shadow_lift = 0.25f;
    float contrast = 1.08f;
    float brightness = 1.0f;
    float warm_eye_care = 0.0f;
    bool flashbang_shield = false;
    std::uint8_t flash_threshold = 228;
    std::string target_monitor = default_target_monitor(); // "PRIMARY", "ALL" or a display device name

    bool operator==(const DisplayClarityConfig&) const = default;
};

struct AutoGameTriggerConfig {
    bool enabled = true;
    bool auto_apply_display_clarity = false;
    std::uint64_t grace_period_secs = 6;

    bool operator==(const AutoGameTriggerConfig&) const = default;
};

std::string default_language();
std::string default_theme();

struct AppSettings {
    BoostConfig boost_config;
    DisplayClarityConfig display_clarity;
    bool auto_restore_on_exit = true;
    bool expert_mode = false;
    std::string language = default_language();
    std::string theme = default_theme();
    bool minimize_to_tray = true;
    AutoGameTriggerConfig auto_game_trigger;
    bool onboarding_completed = false;

    bool operator==(const AppSettings&) const = default;
};

// Written as objects with the keys in declared order; a float as the shortest text
// that reads back to the same 32-bit value, a float that is not finite as null.
void to_json(Json& j, GpuBoostProfile p);
void to_json(Json& j, const BoostConfig& c);
void to_json(Json& j, const DisplayClarityConfig& c);
void to_json(Json& j, const AutoGameTriggerConfig& c);
void to_json(Json& j, const AppSettings& s);

// Strict readers: the object form (unknown keys skipped) or the positional array
// form; a wrong type, a number out of range or a missing required field is an
// error with the reader's message ("missing field `expert_mode`").
Result<GpuBoostProfile> read_gpu_boost_profile(const Json& j);
Result<BoostConfig> read_boost_config(const Json& j);
// The same rules on JSON text (a key given twice is "duplicate field `name`").
Result<BoostConfig> read_boost_config_text(std::string_view text);
Result<DisplayClarityConfig> read_display_clarity_config(const Json& j);
Result<AutoGameTriggerConfig> read_auto_game_trigger_config(const Json& j);
Result<AppSettings> read_app_settings(const Json& j);

} // namespace zz::shell

namespace zz::json {
template <>
struct Read<shell::GpuBoostProfile>
    : ReadBy<shell::GpuBoostProfile, shell::read_gpu_boost_profile, "GpuBoostProfile"> {};
template <>
struct Read<shell::BoostConfig> : ReadBy<shell::BoostConfig, shell::read_boost_config, "BoostConfig"> {};
template <>
struct Read<shell::DisplayClarityConfig>
    : ReadBy<shell::DisplayClarityConfig, shell::read_display_clarity_config, "DisplayClarityConfig"> {};
template <>
struct Read<shell::AutoGameTriggerConfig>
    : ReadBy<shell::AutoGameTriggerConfig, shell::read_auto_game_trigger_config, "AutoGameTriggerConfig"> {};
template <>
struct Read<shell::AppSettings> : ReadBy<shell::AppSettings, shell::read_app_settings, "AppSettings"> {};
} // namespace zz::json
