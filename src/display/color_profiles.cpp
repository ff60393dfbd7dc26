/*
 * Converts colour profiles to and from JSON, brings their values into range, and loads and saves
 * the whole store as one file. Loading reads strictly first and sanitizes afterwards, so a wrong
 * shape makes the store damaged while an out-of-range number is just clamped. The damaged flag
 * from a load is meant to travel back into the next save as keep_damaged_aside, which moves the
 * bad file away before a new one is written. Saving writes the profiles as given, without
 * sanitizing them.
 */
#include "display/color_profiles.hpp"

#include "platform/whole_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "display/gamma_ramps.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace zz::display {
namespace {

std::string trimmed(std::string_view s) {
    return std::string(text::trim_unicode_space(s));
}

} // namespace

// The keys have to match the list in read_color_profile. An absent game_exe still gets its key, so
// the record has the same fields each time.
void to_json(Json& j, const ColorProfile& p) {
    j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["game_exe"] = json::nullable(p.game_exe);
    j["game_label"] = p.game_label;
    j["accent_hex"] = p.accent_hex;
    j["hardware_gamma"] = json::float_value(p.hardware_gamma);
    j["black_equalizer"] = json::float_value(p.black_equalizer);
    j["contrast"] = json::float_value(p.contrast);
    j["exposure"] = json::float_value(p.exposure);
    j["digital_vibrance"] = p.digital_vibrance;
    j["saturation"] = p.saturation;
    j["foliage_filter"] = p.foliage_filter;
    j["temperature"] = p.temperature;
    j["red_gain"] = json::float_value(p.red_gain);
    j["green_gain"] = json::float_value(p.green_gain);
    j["blue_gain"] = json::float_value(p.blue_gain);
    j["target_monitor"] = p.target_monitor;
}

void to_json(Json& j, const PersistedColorStore& s) {
    j = Json::object();
    j["profiles"] = s.profiles;
    j["auto_switch_enabled"] = s.auto_switch_enabled;
    j["reset_on_exit"] = s.reset_on_exit;
}

Result<ColorProfile> read_color_profile(const Json& j) {
    ColorProfile p;
    json::RecordReader r(j, "ColorProfile",
                         {"id", "name", "game_exe", "game_label", "accent_hex", "hardware_gamma", "black_equalizer",
                          "contrast", "exposure", "digital_vibrance", "saturation", "foliage_filter", "temperature",
                          "red_gain", "green_gain", "blue_gain", "target_monitor"});
    // The calls carry no key names: each one takes the next key of the list above, so both orders
    // must stay in step. Swapping two fields of the same type, such as red_gain and green_gain,
    // would compile and silently exchange their values. Floats name their own reader because
    // std::clamp in the later sanitizing would let a NaN through.
    r.required(p.id)
        .required(p.name)
        .optional(p.game_exe)
        .required(p.game_label)
        .required(p.accent_hex)
        .required(p.hardware_gamma, json::read_finite_float)
        .required(p.black_equalizer, json::read_finite_float)
        .required(p.contrast, json::read_finite_float)
        .required(p.exposure, json::read_finite_float)
        .required(p.digital_vibrance)
        .required(p.saturation)
        .required(p.foliage_filter)
        .required(p.temperature)
        .required(p.red_gain, json::read_finite_float)
        .required(p.green_gain, json::read_finite_float)
        .required(p.blue_gain, json::read_finite_float)
        .required(p.target_monitor);
    return r.finish(std::move(p));
}

Result<PersistedColorStore> read_color_store(const Json& j) {
    PersistedColorStore s;
    json::RecordReader r(j, "PersistedColorStore", {"profiles", "auto_switch_enabled", "reset_on_exit"});
    r.required(s.profiles).required(s.auto_switch_enabled).optional(s.reset_on_exit);
    return r.finish(std::move(s));
}

// The limits for gamma, black equalizer, contrast, exposure and gains equal the clamps in
// profile_gamma_ramp, and those for saturation, foliage and temperature equal the ones in
// profile_color_matrix; change them together. Vibrance goes up to 300 because vibrance_split turns
// the part beyond the driver's 100 into matrix boost.
ColorProfile sanitize_color_profile(ColorProfile p) {
    p.name = trimmed(p.name);
    if (p.name.empty()) p.name = "Custom Profile";
    // A name of nothing but spaces becomes no game at all, so an empty string is never kept as an
    // executable.
    if (p.game_exe) {
        p.game_exe = trimmed(*p.game_exe);
        if (p.game_exe->empty()) p.game_exe.reset();
    }
    p.hardware_gamma = std::clamp(p.hardware_gamma, 0.5f, 2.2f);
    p.black_equalizer = std::clamp(p.black_equalizer, 0.0f, 1.0f);
    p.contrast = std::clamp(p.contrast, 0.5f, 1.6f);
    p.exposure = std::clamp(p.exposure, -0.3f, 0.3f);
    p.digital_vibrance = std::clamp(p.digital_vibrance, 0, 300);
    p.saturation = std::clamp(p.saturation, 0, 300);
    p.foliage_filter = std::clamp(p.foliage_filter, -50, 50);
    p.temperature = std::clamp(p.temperature, -50, 50);
    p.red_gain = std::clamp(p.red_gain, 0.5f, 1.5f);
    p.green_gain = std::clamp(p.green_gain, 0.5f, 1.5f);
    p.blue_gain = std::clamp(p.blue_gain, 0.5f, 1.5f);
    // Trimming serves only the emptiness test here; a value that is not blank keeps its
    // surrounding spaces, unlike name and game_exe.
    if (trimmed(p.target_monitor).empty()) p.target_monitor = "PRIMARY";
    if (trimmed(p.accent_hex).empty()) p.accent_hex = "#10F283";
    return p;
}

std::filesystem::path color_profiles_path() { return display_store_path("color_profiles_v2.json"); }

LoadedColorStore load_color_profiles() {
    const auto path = color_profiles_path();
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as a file that is there
    // and ends up as damaged. No file, or a failed status query, gives the default store without
    // the flag.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)) || ec) return {};
    LoadedColorStore out;
    const auto text = files::read_file(path);
    // Each step passes its failure on, so an unreadable file, invalid JSON and a wrong record
    // shape all end in the same damaged flag. The error text is dropped, and the store stays at
    // its defaults.
    auto parsed = text ? json::parse_store(*text) : Result<Json>(fail("unreadable"));
    auto store = parsed ? read_color_store(*parsed) : Result<PersistedColorStore>(fail(parsed.error()));
    if (!store) {
        out.damaged = true;
        return out;
    }
    out.store = std::move(*store);
    for (auto& p : out.store.profiles)
        p = sanitize_color_profile(std::move(p));
    return out;
}

Result<void> save_color_profiles(const std::vector<ColorProfile>& profiles, bool auto_switch_enabled,
                                 bool reset_on_exit, bool keep_damaged_aside) {
    const auto path = color_profiles_path();
    std::error_code ec;
    // The flag may be out of date: if the file has gone since loading, there is nothing to move
    // and the save goes ahead.
    if (keep_damaged_aside && std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        // Returning here leaves the damaged file in place; going on would overwrite the only copy
        // of its contents.
        if (auto moved = files::keep_damaged_aside(path); !moved)
            return fail("Die beschädigte Profildatei konnte nicht beiseitegelegt werden: " + moved.error());
    }
    const PersistedColorStore store{profiles, auto_switch_enabled, reset_on_exit};
    // The document is complete in memory before the file is touched, and the atomic write keeps a
    // half-written store from replacing the previous one.
    if (auto written = files::write_file_atomic(path, json::dump_pretty(Json(store))); !written)
        return fail("Die Farbprofile konnten nicht gespeichert werden: " + written.error());
    return {};
}

} // namespace zz::display
