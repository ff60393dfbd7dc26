#pragma once
// Competitive audio settings written into the settings files of four games, each
// with a backup beside the file, and put back from it; and what the sound studio
// shows per game.
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/twin_text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audio {

// The line edits of the apply, as pure functions of the file's text. Lines they do
// not change keep their bytes, line ends included.
std::string apply_cod_audio_values(std::string_view text);
std::string apply_fortnite_audio_values(std::string_view text);
std::string apply_rust_audio_values(std::string_view text);
std::string add_cs2_exec_line(std::string_view autoexec);
std::string remove_cs2_exec_line(std::string_view autoexec);
// Whether Fortnite's user-settings section holds "bEnable3DHeadphones=True".
bool fortnite_3d_headphones_on(std::string_view text);

inline constexpr const char* kCs2ConfigName = "tindrel_core_audio.cfg";
std::string cs2_audio_config_text();

// The success message of the apply or the restore with its English twin, or the error text.
Result<TwinText> apply_game_audio_config(std::string_view game_id);
Result<TwinText> restore_game_audio_config(std::string_view game_id);

struct GameAudioConfigStatus {
    std::string game_id;
    std::string game_name;
    bool detected = false;
    std::optional<std::string> config_path;
    bool optimized = false;
    bool has_backup = false;
    std::string summary_de;
    std::string summary_en;
};
void to_json(Json& j, const GameAudioConfigStatus& s);
std::vector<GameAudioConfigStatus> game_audio_config_statuses();

} // namespace zz::audio
