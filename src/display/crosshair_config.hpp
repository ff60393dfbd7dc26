#pragma once
// The crosshair studio's records: the crosshair's appearance with its limits, the
// saved profiles, and the store "crosshair_studio.json" that keeps both.
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/strict_read.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::display {

inline constexpr std::string_view kDefaultCrosshairColor = "#10F283";
inline constexpr std::array<std::string_view, 6> kCrosshairStyles{"classic", "t_style",  "dot",
                                                                  "circle_dot", "chevron", "x_cross"};

// Every length is in pixels of the overlay bitmap; declaration order is key order.
struct CrosshairConfig {
    std::string style = "classic";
    std::string color_hex = std::string(kDefaultCrosshairColor);
    std::uint8_t opacity = 96; // percent
    std::uint8_t line_length = 9;
    std::uint8_t line_thickness = 2;
    std::uint8_t center_gap = 4;
    std::uint8_t rotation_deg = 0; // clockwise
    bool t_style = false;          // leave out the upper arm
    bool dot_enabled = false;
    std::uint8_t dot_size = 2; // a square up to 3, a disc from 4
    bool circle_enabled = false;
    std::uint8_t circle_radius = 14;
    std::uint8_t circle_thickness = 2;
    bool outline_enabled = true;
    std::uint8_t outline_thickness = 1;
    std::uint8_t outline_opacity = 88; // percent
    std::int16_t offset_x = 0;         // right of the display centre
    std::int16_t offset_y = 0;         // below the display centre
    std::string target_monitor = "PRIMARY";

    bool operator==(const CrosshairConfig&) const = default;
};

struct CrosshairProfile {
    std::string id;
    std::string name;
    std::optional<std::string> game_exe; // "*": any game; none: never shown automatically
    std::string game_label;
    CrosshairConfig config;

    bool operator==(const CrosshairProfile&) const = default;
};

struct PersistedCrosshairStore {
    std::optional<std::string> active_profile_id;
    bool auto_show_in_game = true;
    CrosshairConfig config;
    std::vector<CrosshairProfile> profiles;

    bool operator==(const PersistedCrosshairStore&) const = default;
};

CrosshairConfig default_crosshair_config();
// Brings every field into its limits; never fails.
CrosshairConfig sanitize_crosshair_config(CrosshairConfig config);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
// "#RRGGBB" (any number of leading '#', white space around it); none when it is not a colour.
std::optional<Rgb> parse_hex_color(std::string_view text);
// Without control characters and slashes, at most 48 characters, trimmed, every ".."
// removed; the fallback when nothing is left.
std::string sanitize_profile_name(std::string_view text, std::string_view fallback);

// Compact JSON for replies; the store writes the same objects pretty-printed.
void to_json(Json& j, const CrosshairConfig& c);
void to_json(Json& j, const CrosshairProfile& p);
void to_json(Json& j, const PersistedCrosshairStore& s);
Result<CrosshairConfig> read_crosshair_config(const Json& j);
Result<CrosshairProfile> read_crosshair_profile(const Json& j);
Result<PersistedCrosshairStore> read_crosshair_store(const Json& j);

// The store's text: two-space indent, no line break at the end.
std::string crosshair_store_text(const PersistedCrosshairStore& store);
// The whole file, or an error when anything in it is wrong.
Result<PersistedCrosshairStore> parse_crosshair_store(std::string_view text);

// "crosshair_studio.json" in the user data folder (which it creates).
std::filesystem::path crosshair_studio_path();

// The store on disk. Writes happen outside the studio's lock, so each carries the
// number of the change it belongs to and a file is never replaced by an earlier
// change. A file that could not be read is renamed aside before the first write
// replaces it.
class CrosshairStore {
  public:
    explicit CrosshairStore(std::filesystem::path path);

    // The stored state, or the defaults for a missing or damaged file.
    PersistedCrosshairStore load();
    // Writes the state of change number `change`; an older change than the one on
    // disk writes nothing. Failures are returned, never thrown.
    Result<void> save(const PersistedCrosshairStore& state, std::uint64_t change);

    const std::filesystem::path& path() const { return path_; }
    // The name the damaged file was kept under, once it was moved aside.
    std::optional<std::filesystem::path> damaged_copy() const;

  private:
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    bool damaged_ = false;
    std::optional<std::filesystem::path> damaged_copy_;
    std::uint64_t written_change_ = 0;
};

} // namespace zz::display

namespace zz::json {
template <>
struct Read<display::CrosshairConfig>
    : ReadBy<display::CrosshairConfig, display::read_crosshair_config, "CrosshairConfig"> {};
template <>
struct Read<display::CrosshairProfile>
    : ReadBy<display::CrosshairProfile, display::read_crosshair_profile, "CrosshairProfile"> {};
} // namespace zz::json
