/*
 * Converts the settings records to JSON and reads them back strictly. Writing nests: the whole
 * record assigns its parts, and each part's own overload builds its object. Reading fills a local
 * record that starts with the defaults, so an optional key that is absent keeps its default, and
 * finish returns the record or an error. The keys are spelled out both in a writer and in its
 * reader's list, and the two must stay equal or a saved value is not found again.
 */
#include "shell/types.hpp"

#include <fmt/format.h>


namespace zz::shell {
namespace {

using json::invalid_type;
using json::float_value;
using json::RecordReader;

// Indexed by the enum's numeric value both in writing and in looking up, so the order must follow
// GpuBoostProfile: index 2 is "turbo" and turbo is 2. A new level needs its name here, a higher
// bound in profile_named and a place in the text of unknown_profile.
constexpr const char* kProfileNames[] = {"off", "safe", "turbo"};

std::optional<GpuBoostProfile> profile_named(std::string_view name) {
    for (int i = 0; i < 3; ++i)
        if (name == kProfileNames[i]) return static_cast<GpuBoostProfile>(i);
    return std::nullopt;
}

std::unexpected<std::string> unknown_profile(std::string_view name) {
    return fail(fmt::format("unknown variant `{}`, expected one of `off`, `safe`, `turbo`", name));
}

} // namespace

// This default and the two below are also the member initialisers in the header, so a record built
// without arguments and a file lacking these keys give the same values.
std::string default_target_monitor() {
    return "PRIMARY";
}
std::string default_language() {
    return "de";
}
std::string default_theme() {
    return "green";
}

void to_json(Json& j, GpuBoostProfile p) {
    // Needs one of the three declared values, since the index is not checked.
    j = kProfileNames[static_cast<int>(p)];
}

void to_json(Json& j, const BoostConfig& c) {
    j = Json::object();
    j["trim_working_sets"] = c.trim_working_sets;
    j["pin_bg_to_offload_cores"] = c.pin_bg_to_offload_cores;
    j["suspend_selected_hogs"] = c.suspend_selected_hogs;
    j["enable_low_latency_timer"] = c.enable_low_latency_timer;
    j["exclude_voice_apps"] = c.exclude_voice_apps;
    // No selection becomes null and an empty one becomes [], which keeps them apart: with an empty
    // list no process is to be suspended.
    j["custom_suspend_pids"] = c.custom_suspend_pids ? Json(*c.custom_suspend_pids) : Json(nullptr);
    j["target_game_pid"] = c.target_game_pid ? Json(*c.target_game_pid) : Json(nullptr);
    j["enable_ultimate_power_plan"] = c.enable_ultimate_power_plan;
    j["purge_standby_ram"] = c.purge_standby_ram;
    j["gpu_boost_profile"] = c.gpu_boost_profile;
}

void to_json(Json& j, const DisplayClarityConfig& c) {
    j = Json::object();
    j["enabled"] = c.enabled;
    // A plain assignment would widen the float to double, and 1.08f would be written as
    // 1.0800000429153442 instead of 1.08.
    j["shadow_lift"] = float_value(c.shadow_lift);
    j["contrast"] = float_value(c.contrast);
    j["brightness"] = float_value(c.brightness);
    j["warm_eye_care"] = float_value(c.warm_eye_care);
    j["flashbang_shield"] = c.flashbang_shield;
    j["flash_threshold"] = c.flash_threshold;
    j["target_monitor"] = c.target_monitor;
}

void to_json(Json& j, const AutoGameTriggerConfig& c) {
    j = Json::object();
    j["enabled"] = c.enabled;
    j["auto_apply_display_clarity"] = c.auto_apply_display_clarity;
    j["grace_period_secs"] = c.grace_period_secs;
}

void to_json(Json& j, const AppSettings& s) {
    j = Json::object();
    j["boost_config"] = s.boost_config;
    j["display_clarity"] = s.display_clarity;
    j["auto_restore_on_exit"] = s.auto_restore_on_exit;
    j["expert_mode"] = s.expert_mode;
    j["language"] = s.language;
    j["theme"] = s.theme;
    j["minimize_to_tray"] = s.minimize_to_tray;
    j["auto_game_trigger"] = s.auto_game_trigger;
    j["onboarding_completed"] = s.onboarding_completed;
}

Result<GpuBoostProfile> read_gpu_boost_profile(const Json& j) {
    if (j.is_string()) {
        const auto name = j.get<std::string>();
        if (auto p = profile_named(name)) return *p;
        return unknown_profile(name);
    }
    // The externally tagged form of a unit variant: {"turbo": null}.
    if (j.is_object() && j.size() == 1) {
        // With {"turbo": null} the key names the level and null is the only value allowed. The
        // name is checked first, so {"fast": 1} is reported as an unknown variant and not as a
        // wrong type.
        const auto& [name, value] = *j.items().begin();
        auto p = profile_named(name);
        if (!p) return unknown_profile(name);
        if (!value.is_null()) return fail(invalid_type(value, "unit variant"));
        return *p;
    }
    return fail(invalid_type(j, "enum GpuBoostProfile"));
}

// The two pid selections may lack their key, but the array form must hold them.
Result<BoostConfig> read_boost_config(const Json& j) {
    BoostConfig c;
    // The chain must follow the order of the key list, because the array form is matched by
    // position. The closing 7 is the least number of elements that form may have: five required
    // fields plus the two pid selections. The last three may be left off.
    RecordReader r(j, "BoostConfig",
                   {"trim_working_sets", "pin_bg_to_offload_cores", "suspend_selected_hogs",
                    "enable_low_latency_timer", "exclude_voice_apps", "custom_suspend_pids",
                    "target_game_pid", "enable_ultimate_power_plan", "purge_standby_ram",
                    "gpu_boost_profile"},
                   7);
    r.required(c.trim_working_sets)
        .required(c.pin_bg_to_offload_cores)
        .required(c.suspend_selected_hogs)
        .required(c.enable_low_latency_timer)
        .required(c.exclude_voice_apps)
        .optional(c.custom_suspend_pids)
        .optional(c.target_game_pid)
        .optional(c.enable_ultimate_power_plan)
        .optional(c.purge_standby_ram)
        .optional(c.gpu_boost_profile);
    return r.finish(std::move(c));
}

Result<BoostConfig> read_boost_config_text(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(parsed.error());
    return read_boost_config(*parsed);
}

Result<DisplayClarityConfig> read_display_clarity_config(const Json& j) {
    DisplayClarityConfig c;
    // The 7 covers every field but target_monitor, the one that may be absent.
    RecordReader r(j, "DisplayClarityConfig",
                   {"enabled", "shadow_lift", "contrast", "brightness", "warm_eye_care", "flashbang_shield",
                    "flash_threshold", "target_monitor"},
                   7);
    r.required(c.enabled)
        .required(c.shadow_lift, json::read_finite_float)
        .required(c.contrast, json::read_finite_float)
        .required(c.brightness, json::read_finite_float)
        .required(c.warm_eye_care, json::read_finite_float)
        .required(c.flashbang_shield)
        .required(c.flash_threshold)
        .optional(c.target_monitor);
    return r.finish(std::move(c));
}

Result<AutoGameTriggerConfig> read_auto_game_trigger_config(const Json& j) {
    AutoGameTriggerConfig c;
    RecordReader r(j, "AutoGameTriggerConfig", {"enabled", "auto_apply_display_clarity", "grace_period_secs"},
                   3);
    r.required(c.enabled).required(c.auto_apply_display_clarity).required(c.grace_period_secs);
    return r.finish(std::move(c));
}

Result<AppSettings> read_app_settings(const Json& j) {
    AppSettings s;
    // Only the first four fields are required, so a file without the later keys still loads and
    // takes, for example, "de" as its language.
    RecordReader r(j, "AppSettings",
                   {"boost_config", "display_clarity", "auto_restore_on_exit", "expert_mode", "language",
                    "theme", "minimize_to_tray", "auto_game_trigger", "onboarding_completed"},
                   4);
    r.required(s.boost_config)
        .required(s.display_clarity)
        .required(s.auto_restore_on_exit)
        .required(s.expert_mode)
        .optional(s.language)
        .optional(s.theme)
        .optional(s.minimize_to_tray)
        .optional_or_null(s.auto_game_trigger) // null: the trigger's defaults
        .optional(s.onboarding_completed);
    return r.finish(std::move(s));
}

} // namespace zz::shell
