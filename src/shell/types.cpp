#include "shell/types.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace zz::shell {
namespace {

std::string describe(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
        return "string " + v.dump();
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Result<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

template <class T> Result<T> read_unsigned(const Json& v, std::string_view type_name) {
    if (!v.is_number_integer()) return invalid_type(v, type_name);
    if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) {
        const auto x = v.get<std::uint64_t>();
        if (x <= std::numeric_limits<T>::max()) return static_cast<T>(x);
    }
    return fail(fmt::format("invalid value: integer `{}`, expected {}", v.dump(), type_name));
}

Result<std::uint8_t> read_u8(const Json& v) {
    return read_unsigned<std::uint8_t>(v, "u8");
}
Result<std::uint32_t> read_u32(const Json& v) {
    return read_unsigned<std::uint32_t>(v, "u32");
}
Result<std::uint64_t> read_u64(const Json& v) {
    return read_unsigned<std::uint64_t>(v, "u64");
}

// Any number, to the nearest 32-bit float. A number beyond the float range is
// refused: it would be stored as null and the whole file then refused at the next start.
Result<float> read_f32(const Json& v) {
    if (!v.is_number()) return invalid_type(v, "f32");
    const auto f = static_cast<float>(v.get<double>());
    if (!std::isfinite(f))
        return fail(fmt::format("invalid value: floating point `{}`, expected f32", v.dump()));
    return f;
}

Result<std::optional<std::uint32_t>> read_optional_pid(const Json& v) {
    if (v.is_null()) return std::optional<std::uint32_t>{};
    auto pid = read_u32(v);
    if (!pid) return fail(pid.error());
    return std::optional<std::uint32_t>{*pid};
}

Result<std::optional<std::vector<std::uint32_t>>> read_optional_pid_list(const Json& v) {
    using List = std::optional<std::vector<std::uint32_t>>;
    if (v.is_null()) return List{};
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<std::uint32_t> pids;
    for (const auto& e : v) {
        auto pid = read_u32(e);
        if (!pid) return fail(pid.error());
        pids.push_back(*pid);
    }
    return List{std::move(pids)};
}

// Missing or null: the trigger's defaults.
Result<AutoGameTriggerConfig> read_trigger_or_default(const Json& v) {
    if (v.is_null()) return AutoGameTriggerConfig{};
    return read_auto_game_trigger_config(v);
}

// Reads one record's fields in declared order from its object form (by exact key)
// or its array form (by position); the first problem is kept.
class RecordReader {
  public:
    RecordReader(const Json& j, std::string_view record, std::size_t field_count,
                 std::size_t required_in_array)
        : j_(j) {
        if (j.is_array()) {
            if (j.size() < required_in_array || j.size() > field_count)
                error_ = fmt::format("invalid length {}, expected struct {} with {} elements", j.size(),
                                     record, field_count);
        } else if (!j.is_object()) {
            error_ = invalid_type(j, fmt::format("struct {}", record)).error();
        }
    }

    template <class T, class Read> RecordReader& required(const char* name, T& out, Read read) {
        return field(name, out, read, true);
    }
    // A missing key keeps the default already in out.
    template <class T, class Read> RecordReader& optional(const char* name, T& out, Read read) {
        return field(name, out, read, false);
    }

    // The record read, or the first problem found.
    template <class T>
    Result<T> finish(T record) const {
        if (error_) return fail(*error_);
        return record;
    }

  private:
    template <class T, class Read>
    RecordReader& field(const char* name, T& out, Read read, bool is_required) {
        const std::size_t index = next_++;
        if (error_) return *this;
        const Json* value = nullptr;
        if (j_.is_array()) {
            if (index < j_.size()) value = &j_[index];
        } else if (auto it = j_.find(name); it != j_.end()) {
            value = &*it;
        }
        if (!value) {
            if (is_required) error_ = fmt::format("missing field `{}`", name);
            return *this;
        }
        auto got = read(*value);
        if (!got)
            error_ = got.error();
        else
            out = std::move(*got);
        return *this;
    }

    const Json& j_;
    std::size_t next_ = 0;
    std::optional<std::string> error_;
};

// The shortest decimal that reads back to the same float, held as the double of
// that decimal so that the JSON writer prints exactly it.
Json float_value(float f) {
    if (!std::isfinite(f)) return nullptr;
    char buf[64];
    const auto printed = std::to_chars(buf, buf + sizeof(buf), f);
    double d = 0;
    std::from_chars(buf, printed.ptr, d);
    return d;
}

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
    j = kProfileNames[static_cast<int>(p)];
}

void to_json(Json& j, const BoostConfig& c) {
    j = Json::object();
    j["trim_working_sets"] = c.trim_working_sets;
    j["pin_bg_to_offload_cores"] = c.pin_bg_to_offload_cores;
    j["suspend_selected_hogs"] = c.suspend_selected_hogs;
    j["enable_low_latency_timer"] = c.enable_low_latency_timer;
    j["exclude_voice_apps"] = c.exclude_voice_apps;
    j["custom_suspend_pids"] = c.custom_suspend_pids ? Json(*c.custom_suspend_pids) : Json(nullptr);
    j["target_game_pid"] = c.target_game_pid ? Json(*c.target_game_pid) : Json(nullptr);
    j["enable_ultimate_power_plan"] = c.enable_ultimate_power_plan;
    j["purge_standby_ram"] = c.purge_standby_ram;
    j["gpu_boost_profile"] = c.gpu_boost_profile;
}

void to_json(Json& j, const DisplayClarityConfig& c) {
    j = Json::object();
    j["enabled"] = c.enabled;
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
        const auto& [name, value] = *j.items().begin();
        auto p = profile_named(name);
        if (!p) return unknown_profile(name);
        if (!value.is_null()) return invalid_type(value, "unit variant");
        return *p;
    }
    return invalid_type(j, "enum GpuBoostProfile");
}

Result<BoostConfig> read_boost_config(const Json& j) {
    BoostConfig c;
    RecordReader r(j, "BoostConfig", 10, 7);
    r.required("trim_working_sets", c.trim_working_sets, read_bool)
        .required("pin_bg_to_offload_cores", c.pin_bg_to_offload_cores, read_bool)
        .required("suspend_selected_hogs", c.suspend_selected_hogs, read_bool)
        .required("enable_low_latency_timer", c.enable_low_latency_timer, read_bool)
        .required("exclude_voice_apps", c.exclude_voice_apps, read_bool)
        .optional("custom_suspend_pids", c.custom_suspend_pids, read_optional_pid_list)
        .optional("target_game_pid", c.target_game_pid, read_optional_pid)
        .optional("enable_ultimate_power_plan", c.enable_ultimate_power_plan, read_bool)
        .optional("purge_standby_ram", c.purge_standby_ram, read_bool)
        .optional("gpu_boost_profile", c.gpu_boost_profile, read_gpu_boost_profile);
    return r.finish(std::move(c));
}

Result<DisplayClarityConfig> read_display_clarity_config(const Json& j) {
    DisplayClarityConfig c;
    RecordReader r(j, "DisplayClarityConfig", 8, 7);
    r.required("enabled", c.enabled, read_bool)
        .required("shadow_lift", c.shadow_lift, read_f32)
        .required("contrast", c.contrast, read_f32)
        .required("brightness", c.brightness, read_f32)
        .required("warm_eye_care", c.warm_eye_care, read_f32)
        .required("flashbang_shield", c.flashbang_shield, read_bool)
        .required("flash_threshold", c.flash_threshold, read_u8)
        .optional("target_monitor", c.target_monitor, read_string);
    return r.finish(std::move(c));
}

Result<AutoGameTriggerConfig> read_auto_game_trigger_config(const Json& j) {
    AutoGameTriggerConfig c;
    RecordReader r(j, "AutoGameTriggerConfig", 3, 3);
    r.required("enabled", c.enabled, read_bool)
        .required("auto_apply_display_clarity", c.auto_apply_display_clarity, read_bool)
        .required("grace_period_secs", c.grace_period_secs, read_u64);
    return r.finish(std::move(c));
}

Result<AppSettings> read_app_settings(const Json& j) {
    AppSettings s;
    RecordReader r(j, "AppSettings", 9, 4);
    r.required("boost_config", s.boost_config, read_boost_config)
        .required("display_clarity", s.display_clarity, read_display_clarity_config)
        .required("auto_restore_on_exit", s.auto_restore_on_exit, read_bool)
        .required("expert_mode", s.expert_mode, read_bool)
        .optional("language", s.language, read_string)
        .optional("theme", s.theme, read_string)
        .optional("minimize_to_tray", s.minimize_to_tray, read_bool)
        .optional("auto_game_trigger", s.auto_game_trigger, read_trigger_or_default)
        .optional("onboarding_completed", s.onboarding_completed, read_bool);
    return r.finish(std::move(s));
}

} // namespace zz::shell
