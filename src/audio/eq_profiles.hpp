#pragma once
// The sound studio's ten-band equaliser profiles, the four built-in ones, and the
// include file that Equalizer APO reads for the output device, with the include line
// in its config.txt.
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/strict_read.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audio {

inline constexpr std::array<int, 10> kEqBandHz = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
inline constexpr const char* kEqIncludeName = "tindrel_core_eq.txt";

struct SoundEqProfile {
    std::string id;
    std::string name;
    std::optional<std::string> game_exe;
    std::string game_label;
    float preamp_db = 0.0f;
    std::array<float, 10> bands_db{};
    bool operator==(const SoundEqProfile&) const = default;
};
void to_json(Json& j, const SoundEqProfile& p);
Result<SoundEqProfile> read_sound_eq_profile(const Json& j);

std::vector<SoundEqProfile> default_eq_profiles();
std::optional<SoundEqProfile> default_eq_profile(std::string_view id);

// Free text bound for Equalizer APO's files without CR, LF or any other control
// character, so that it cannot start a line of its own there.
std::string without_control_chars(std::string_view text);

// The include file's text: neutral without a profile, the bypass text while the
// equaliser is off, else the profile's preamp and filter lines; CR LF after each line.
std::string eq_include_text(const std::optional<SoundEqProfile>& profile, bool eq_on);

// Writes the include file and makes sure config.txt includes it. False when Equalizer
// APO's configuration folder is not there (nothing is written then).
Result<bool> write_eq_apo_config(const std::optional<SoundEqProfile>& profile, bool eq_on);

} // namespace zz::audio

namespace zz::json {
template <>
struct Read<audio::SoundEqProfile> : ReadBy<audio::SoundEqProfile, audio::read_sound_eq_profile, "SoundEqProfile"> {};
} // namespace zz::json
