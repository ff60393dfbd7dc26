/*
 * Keeps crosshair settings within their ranges, converts them to and from JSON and stores them in
 * one file. A loaded text passes through parse_crosshair_store and the read functions, which check
 * its shape but not the ranges; sanitize_crosshair_config is a separate step for the caller.
 * CrosshairStore guards the file with a mutex, drops saves that come too late and sets an
 * unreadable file aside before it writes.
 */
#include "display/crosshair_config.hpp"

#include "platform/whole_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"
#include "shell/data_dirs.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <system_error>

namespace zz::display {
namespace fs = std::filesystem;

CrosshairConfig default_crosshair_config() {
    return {};
}

// Repairs instead of rejecting: an unknown style becomes classic, and numbers move to the nearest
// bound, so opacity 5 becomes 15 and line_length 200 becomes 40.
CrosshairConfig sanitize_crosshair_config(CrosshairConfig c) {
    if (std::find(kCrosshairStyles.begin(), kCrosshairStyles.end(), c.style) == kCrosshairStyles.end())
        c.style = "classic";
    // A colour that parses is kept as written, with or without its #.
    if (!parse_hex_color(c.color_hex)) c.color_hex = std::string(kDefaultCrosshairColor);
    // Clamps as int; the cast back loses nothing, since no upper bound below exceeds 100.
    auto clamp8 = [](std::uint8_t& v, int lo, int hi) { v = static_cast<std::uint8_t>(std::clamp<int>(v, lo, hi)); };
    clamp8(c.opacity, 15, 100);
    clamp8(c.line_length, 0, 40);
    clamp8(c.line_thickness, 1, 10);
    clamp8(c.center_gap, 0, 30);
    clamp8(c.rotation_deg, 0, 90);
    clamp8(c.dot_size, 1, 10);
    clamp8(c.circle_radius, 6, 48);
    clamp8(c.circle_thickness, 1, 5);
    clamp8(c.outline_thickness, 1, 3);
    clamp8(c.outline_opacity, 20, 100);
    c.offset_x = static_cast<std::int16_t>(std::clamp<int>(c.offset_x, -60, 60));
    c.offset_y = static_cast<std::int16_t>(std::clamp<int>(c.offset_y, -60, 60));
    if (text::trim_unicode_space(c.target_monitor).empty()) c.target_monitor = "PRIMARY";
    return c;
}

// Takes six hex digits in either case, after outer space and leading # signs are removed.
// "#1aFF00" gives 26, 255, 0; the short form "#fff" gives nothing.
std::optional<Rgb> parse_hex_color(std::string_view text) {
    auto s = text::trim_unicode_space(text);
    while (!s.empty() && s.front() == '#')
        s.remove_prefix(1);
    // Also keeps the indexing below in range, which goes up to s[5].
    if (s.size() != 6) return std::nullopt;
    auto digit = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, 3> bytes{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

// Control characters and slashes go first, then outer space, then each "..". The order matters:
// "a/../b" turns into "a..b" and then "ab". If nothing is left, the fallback is returned
// unchecked.
std::string sanitize_profile_name(std::string_view in, std::string_view fallback) {
    // The text is UTF-8; one character is its lead byte and the continuation bytes after it.
    std::string kept;
    // Counts kept characters, not bytes, so a dropped one does not use up the limit and 48
    // characters can be longer than 48 bytes.
    std::size_t count = 0;
    for (std::size_t i = 0; i < in.size() && count < 48;) {
        std::size_t len = 1;
        // Continuation bytes have the bit form 10xxxxxx. Taking them along with their lead byte
        // means that the limit cannot cut a character in half.
        while (i + len < in.size() && (static_cast<unsigned char>(in[i + len]) & 0xC0) == 0x80)
            ++len;
        const auto ch = in.substr(i, len);
        i += len;
        const auto b0 = static_cast<unsigned char>(ch[0]);
        const bool c0 = b0 <= 0x1F || b0 == 0x7F;
        // U+0080 to U+009F are written as C2 80 to C2 9F, so this range of control characters
        // takes two bytes to recognise.
        const bool c1 = b0 == 0xC2 && ch.size() == 2 && static_cast<unsigned char>(ch[1]) <= 0x9F;
        if (c0 || c1 || b0 == '/' || b0 == '\\') continue;
        kept.append(ch);
        ++count;
    }
    std::string trimmed(text::trim_unicode_space(kept));
    std::string out;
    for (std::size_t i = 0; i < trimmed.size();) {
        // At the last byte only one character is compared, which cannot equal "..", so a single
        // dot at the end stays.
        if (trimmed.compare(i, 2, "..") == 0) {
            i += 2;
            continue;
        }
        out.push_back(trimmed[i++]);
    }
    if (out.empty()) return std::string(fallback);
    return out;
}

// These keys are the file format and must match the list in read_crosshair_config, or a saved file
// no longer reads back.
void to_json(Json& j, const CrosshairConfig& c) {
    j = Json{{"style", c.style},
             {"color_hex", c.color_hex},
             {"opacity", c.opacity},
             {"line_length", c.line_length},
             {"line_thickness", c.line_thickness},
             {"center_gap", c.center_gap},
             {"rotation_deg", c.rotation_deg},
             {"t_style", c.t_style},
             {"dot_enabled", c.dot_enabled},
             {"dot_size", c.dot_size},
             {"circle_enabled", c.circle_enabled},
             {"circle_radius", c.circle_radius},
             {"circle_thickness", c.circle_thickness},
             {"outline_enabled", c.outline_enabled},
             {"outline_thickness", c.outline_thickness},
             {"outline_opacity", c.outline_opacity},
             {"offset_x", c.offset_x},
             {"offset_y", c.offset_y},
             {"target_monitor", c.target_monitor}};
}

void to_json(Json& j, const CrosshairProfile& p) {
    j = Json{{"id", p.id},
             {"name", p.name},
             {"game_exe", json::nullable(p.game_exe)},
             {"game_label", p.game_label},
             {"config", p.config}};
}

void to_json(Json& j, const PersistedCrosshairStore& s) {
    // profiles starts as an empty array, so a store without any writes [] and not null.
    j = Json{{"active_profile_id", json::nullable(s.active_profile_id)},
             {"auto_show_in_game", s.auto_show_in_game},
             {"config", s.config},
             {"profiles", Json::array()}};
    for (const auto& p : s.profiles)
        j["profiles"].push_back(p);
}

Result<CrosshairConfig> read_crosshair_config(const Json& j) {
    CrosshairConfig c;
    // The required calls name no key, so they must follow the order of this list. A new field goes
    // to the same place in both.
    json::RecordReader r(j, "CrosshairConfig",
                         {"style", "color_hex", "opacity", "line_length", "line_thickness", "center_gap",
                          "rotation_deg", "t_style", "dot_enabled", "dot_size", "circle_enabled", "circle_radius",
                          "circle_thickness", "outline_enabled", "outline_thickness", "outline_opacity", "offset_x",
                          "offset_y", "target_monitor"},
                         19);
    r.required(c.style)
        .required(c.color_hex)
        .required(c.opacity)
        .required(c.line_length)
        .required(c.line_thickness)
        .required(c.center_gap)
        .required(c.rotation_deg)
        .required(c.t_style)
        .required(c.dot_enabled)
        .required(c.dot_size)
        .required(c.circle_enabled)
        .required(c.circle_radius)
        .required(c.circle_thickness)
        .required(c.outline_enabled)
        .required(c.outline_thickness)
        .required(c.outline_opacity)
        .required(c.offset_x)
        .required(c.offset_y)
        .required(c.target_monitor);
    return r.finish(std::move(c));
}

Result<CrosshairProfile> read_crosshair_profile(const Json& j) {
    CrosshairProfile p;
    json::RecordReader r(j, "CrosshairProfile", {"id", "name", "game_exe", "game_label", "config"});
    // A profile without id, name or config is refused; the two game fields may be absent.
    r.required(p.id).required(p.name).optional(p.game_exe).optional(p.game_label).required(p.config);
    return r.finish(std::move(p));
}

Result<PersistedCrosshairStore> read_crosshair_store(const Json& j) {
    PersistedCrosshairStore s;
    json::RecordReader r(j, "PersistedCrosshairStore",
                         {"active_profile_id", "auto_show_in_game", "config", "profiles"});
    // No field is required, so a file with only some of them still loads.
    r.optional(s.active_profile_id).optional(s.auto_show_in_game).optional(s.config).optional(s.profiles);
    return r.finish(std::move(s));
}

std::string crosshair_store_text(const PersistedCrosshairStore& store) {
    return json::dump_pretty(Json(store));
}

// Broken JSON and JSON of the wrong shape both end as an error, and load treats them alike.
Result<PersistedCrosshairStore> parse_crosshair_store(std::string_view text) {
    auto parsed = json::parse_store(text);
    if (!parsed) return fail(parsed.error());
    return read_crosshair_store(*parsed);
}

fs::path crosshair_studio_path() {
    const auto dir = shell::user_data_dir();
    std::error_code ec;
    // An error is dropped here; a folder that is still missing shows up when the file is written.
    fs::create_directories(dir, ec);
    return dir / "crosshair_studio.json";
}

CrosshairStore::CrosshairStore(fs::path path) : path_(std::move(path)) {}

// Gives the default store both when there is no file and when it cannot be read. Only the second
// case sets damaged_, which tells save to set the file aside first.
PersistedCrosshairStore CrosshairStore::load() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as a file
    // that is there.
    if (!fs::exists(fs::symlink_status(path_, ec)) || ec) return {};
    auto bytes = files::read_file(path_);
    if (bytes)
        if (auto store = parse_crosshair_store(*bytes)) return std::move(*store);
    damaged_ = true;
    return {};
}

Result<void> CrosshairStore::save(const PersistedCrosshairStore& state, std::uint64_t change) {
    std::lock_guard lock(mutex_);
    // change orders the states. After 7 was written, a late 6 is dropped and reported as success,
    // since newer content is already on disk; 7 again or 8 is written.
    if (change < written_change_) return {};
    if (damaged_) {
        // The damaged file goes aside under a name no later save reuses; if that
        // fails nothing is written, so that the file stays for the user to look at.
        auto aside = files::keep_damaged_aside(path_);
        if (!aside) return fail(aside.error());
        // Cleared before the write, because the file is already aside even if writing then fails.
        damaged_ = false;
        damaged_copy_ = *aside;
    }
    auto written = files::write_file_atomic(path_, crosshair_store_text(state));
    // Moves on only after a successful write, so a failed 9 does not shut out an 8.
    if (written) written_change_ = change;
    return written;
}

// Empty until a save has set a damaged file aside.
std::optional<fs::path> CrosshairStore::damaged_copy() const {
    std::lock_guard lock(mutex_);
    return damaged_copy_;
}

} // namespace zz::display
