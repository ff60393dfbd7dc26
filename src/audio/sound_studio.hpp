#pragma once
// The sound studio: its store (mode, device, equaliser profiles and options), the
// full status every one of its commands answers with, the sound modes and single
// tweaks of the output device, the equaliser profile commands with the switch per
// game, and the games' audio settings files.
#include "audio/audio_endpoints.hpp"
#include "audio/eq_profiles.hpp"
#include "audio/game_audio_configs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/twin_text.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audio {

struct PersistedSoundState {
    std::string active_mode = "normal";
    std::optional<std::string> selected_device_id;
    bool eq_enabled = true;
    std::optional<std::string> active_profile_id = std::string("preset_extreme_steps");
    bool auto_switch_enabled = true;
    std::vector<SoundEqProfile> profiles = default_eq_profiles();
    bool operator==(const PersistedSoundState&) const = default;
};
void to_json(Json& j, const PersistedSoundState& s);
Result<PersistedSoundState> read_persisted_sound_state(const Json& j);
// The store's state, or the defaults for a missing or unreadable file; the built-in
// profiles a stored list lacks are added at its end.
PersistedSoundState load_sound_studio_state(const std::filesystem::path& file);

void to_json(Json& j, const SoundDeviceInfo& d);

struct SoundStudioStatus {
    std::string active_mode;
    std::vector<SoundDeviceInfo> devices;
    std::optional<std::string> selected_device_id;
    bool wmalfx_dll_available = false;
    bool ducking_disabled = false;
    bool audiodg_boosted = false;
    std::optional<std::uint32_t> audiodg_pid;
    bool eq_apo_installed = false;
    std::optional<std::string> eq_apo_config_dir;
    bool eq_enabled = true;
    std::optional<std::string> active_profile_id;
    bool auto_switch_enabled = true;
    std::optional<std::string> auto_switched_for_game;
    std::vector<SoundEqProfile> profiles;
    std::vector<GameAudioConfigStatus> game_audio_configs;
    bool is_elevated_admin = false;
    std::string status_message;
    std::string status_message_en;
};
void to_json(Json& j, const SoundStudioStatus& s);

class SoundStudioEngine {
  public:
    static constexpr std::string_view kStateKey = "sound";

    struct Options {
        std::filesystem::path store; // "sound_studio_v1.json" of the user data folder when empty
        std::chrono::milliseconds boost_wait{250};
        std::function<Result<void>()> install_equalizer_apo; // the verified download when empty
    };
    explicit SoundStudioEngine(Options options);
    SoundStudioEngine() : SoundStudioEngine(Options{}) {}

    SoundStudioStatus status() const;
    PersistedSoundState persisted() const;

    // Sound modes and device tweaks.
    Result<SoundStudioStatus> apply_mode(const std::string& device_id, const std::string& mode);
    Result<SoundStudioStatus> apply_loudness(const std::string& device_id, bool enabled, std::uint32_t release_time);
    Result<SoundStudioStatus> apply_zero_latency_engine();
    Result<SoundStudioStatus> install_pro_eq_engine(const std::string& device_id);
    SoundStudioStatus select_device(const std::string& device_id);
    Result<SoundStudioStatus> restore_device_defaults(const std::string& device_id);

    // Equaliser profiles.
    Result<SoundStudioStatus> save_profile(SoundEqProfile profile);
    Result<SoundStudioStatus> apply_profile(const std::string& id);
    Result<SoundStudioStatus> delete_profile(const std::string& id);
    SoundStudioStatus set_eq_options(std::optional<bool> eq_enabled, std::optional<bool> auto_switch_enabled);
    // The game watcher, on its own thread: the game's executable at the start of a
    // session, none at its end.
    void auto_switch_eq_profile_for_game(const std::optional<std::string>& game_exe);

    // The games' audio settings files.
    Result<SoundStudioStatus> apply_game_audio_config(const std::string& game_id);
    Result<SoundStudioStatus> restore_game_audio_config(const std::string& game_id);

  private:
    std::filesystem::path store_path() const;
    // Saves the store; a failed save is told in the status message.
    void save_locked();
    void set_message(TwinText message);
    std::optional<SoundEqProfile> active_profile_locked() const;

    Options options_;
    mutable std::mutex mutex_;
    PersistedSoundState state_;
    TwinText status_message_{"Sound & Footstep Studio bereit.", "Sound & Footstep Studio ready."};
    std::optional<std::string> auto_switched_for_game_;
};

} // namespace zz::audio
