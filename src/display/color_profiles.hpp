#pragma once
// The colour studio's profiles and their store "color_profiles_v2.json".
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/strict_read.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zz::display {

struct ColorProfile {
    std::string id;
    std::string name;
    std::optional<std::string> game_exe;
    std::string game_label;
    std::string accent_hex;
    float hardware_gamma = 1.0f;
    float black_equalizer = 0.0f;
    float contrast = 1.0f;
    float exposure = 0.0f;
    std::int32_t digital_vibrance = 50;
    std::int32_t saturation = 100;
    std::int32_t foliage_filter = 0;
    std::int32_t temperature = 0;
    float red_gain = 1.0f;
    float green_gain = 1.0f;
    float blue_gain = 1.0f;
    std::string target_monitor = "PRIMARY";

    bool operator==(const ColorProfile&) const = default;
};

struct PersistedColorStore {
    std::vector<ColorProfile> profiles;
    bool auto_switch_enabled = true;
    bool reset_on_exit = true;
};

void to_json(Json& j, const ColorProfile& p);
void to_json(Json& j, const PersistedColorStore& s);
// Strict readers: object or positional array; every key but game_exe required
// (reset_on_exit of the store defaults to true).
Result<ColorProfile> read_color_profile(const Json& j);
Result<PersistedColorStore> read_color_store(const Json& j);

ColorProfile sanitize_color_profile(ColorProfile p);
inline ColorProfile clone_color_profile(const ColorProfile& p) { return p; }

std::filesystem::path color_profiles_path();

// What loading the store found: the store (the default one when the file could not
// be used), and whether a file was there that could not be read as a store.
struct LoadedColorStore {
    PersistedColorStore store;
    bool damaged = false;
};
LoadedColorStore load_color_profiles();

// Writes the whole store; a damaged file that is still there is first kept aside
// under "<name>.damaged-<stamp>". The error names what failed.
Result<void> save_color_profiles(const std::vector<ColorProfile>& profiles, bool auto_switch_enabled,
                                 bool reset_on_exit, bool keep_damaged_aside);

} // namespace zz::display

namespace zz::json {
template <>
struct Read<display::ColorProfile> : ReadBy<display::ColorProfile, display::read_color_profile, "ColorProfile"> {};
} // namespace zz::json
