#pragma once
// The soundboard: up to 64 short sounds, decoded once, packed into the voice
// plug-in's sample pool and played into the microphone (and, when asked, on the
// local output); its store, its status, its import and the thread "soundboard" with
// the global hotkeys for sounds, stop-all and the voice toggle.
#include "audio/sound_decode_helper.hpp"
#include "audio/voice_fx.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/strict_read.hpp"
#include "platform/threads.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zz::audio {

inline constexpr std::size_t kMaxSounds = 64;
inline constexpr std::uint64_t kMaxFileBytes = 62914560;
inline constexpr std::size_t kMaxNameChars = 40;
inline constexpr std::array<std::string_view, 6> kSoundExtensions = {"mp3", "wav", "ogg", "flac", "m4a", "aac"};

inline constexpr int kStopHotkeyId = 900;
inline constexpr int kVoiceHotkeyId = 901;
inline constexpr int kFirstSoundHotkeyId = 1000;

struct Hotkey {
    std::uint32_t mods = 0;
    std::uint32_t vk = 0;
    std::string label;
    bool operator==(const Hotkey&) const = default;
};

struct SoundEntry {
    std::string id;
    std::string name;
    std::string file;
    float volume = 1.0f;
    std::optional<Hotkey> hotkey;
    bool operator==(const SoundEntry&) const = default;
};

struct BoardState {
    std::vector<SoundEntry> sounds;
    bool monitor = true;
    float monitor_volume = 0.6f;
    float board_volume = 1.0f;
    std::optional<Hotkey> stop_hotkey;
    std::optional<Hotkey> voice_hotkey;
    bool operator==(const BoardState&) const = default;
};

Json hotkey_json(const std::optional<Hotkey>& h);
Result<Hotkey> read_hotkey(const Json& v);
Json board_state_json(const BoardState& s);
// The object or the six-value array form, strict; a sound whose file name is not
// its own plain "<id>.<extension>", more than 64 sounds or one id twice make the
// whole document invalid.
Result<BoardState> parse_board_state(std::string_view text);
// The entry's file is "<id>.<accepted extension>" and the id "s" and digits: a name
// that cannot leave the sound folder.
bool is_plain_sound_file(const SoundEntry& e);

struct SoundStatusEntry {
    std::string id;
    std::string name;
    float duration_s = 0.0f;
    float volume = 1.0f;
    std::optional<Hotkey> hotkey;
    bool available = false;
};

struct SoundboardStatus {
    std::vector<SoundStatusEntry> sounds;
    bool monitor = true;
    float monitor_volume = 0.6f;
    float board_volume = 1.0f;
    std::optional<Hotkey> stop_hotkey;
    std::optional<Hotkey> voice_hotkey;
    std::vector<std::string> failed_hotkeys;
    float pool_used_pct = 0.0f;
    bool loading = false;
    bool mic_ready = false;
    bool engine_ready = false;
    // The store could not be written by the command that replies (its change holds
    // until the program ends); null otherwise.
    std::optional<std::string> save_error;
};
Json soundboard_status_json(const SoundboardStatus& s);

struct AddSoundsResult {
    SoundboardStatus status;
    std::size_t added = 0;
    std::vector<std::string> notes;
};
Json add_sounds_result_json(const AddSoundsResult& r);

// The RIFF image PlaySoundW plays: 16-bit mono PCM at 48,000 Hz, each sample
// times gain, clamped and truncated toward zero.
std::vector<std::uint8_t> build_monitor_wav(const std::vector<float>& samples, float gain);

// The first n characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// "s", the milliseconds since 1970 and the process-wide import counter.
std::string make_sound_id();

class Soundboard : public std::enable_shared_from_this<Soundboard> {
  public:
    static constexpr std::string_view kStateKey = "board";

    struct Options {
        std::filesystem::path dir;   // the user data folder's "soundboard" when empty
        std::filesystem::path store; // the user data folder's "soundboard_v1.json" when empty
        BatchDecoder decode;         // the decode helper when empty
        std::chrono::milliseconds hotkey_ack{2000};
    };
    using Samples = std::shared_ptr<const std::vector<float>>;

    static std::shared_ptr<Soundboard> create(std::shared_ptr<VoiceFxEngine> voice, Options options);
    static std::shared_ptr<Soundboard> create(std::shared_ptr<VoiceFxEngine> voice) {
        return create(std::move(voice), Options{});
    }
    ~Soundboard();

    // Starts the thread "soundboard"; when it cannot start, loading ends at once.
    void start();
    // Ends the thread (its hotkeys go with it) and the background packing.
    void stop();

    std::filesystem::path soundboard_dir() const;
    std::filesystem::path soundboard_state_path() const;

    Result<void> save_soundboard_state(const BoardState& s) const;
    std::uint64_t sound_pool_used_samples() const;
    SoundboardStatus build_soundboard_status(std::optional<std::string> save_error = std::nullopt);

    // on_ui: the caller is the UI thread, which never packs the pool itself.
    Result<void> play_sound(const std::string& id, bool on_ui = false);
    void stop_all_sounds(bool on_ui = false);
    void stop_monitor_playback();

    SoundboardStatus set_options(bool monitor, float monitor_volume, float board_volume);
    SoundboardStatus update_sound(const std::string& id, std::optional<std::string> name,
                                  std::optional<float> volume);
    SoundboardStatus remove_sound(const std::string& id);
    Result<SoundboardStatus> set_hotkey(const std::string& target, std::optional<Hotkey> hotkey);

    // The file dialog, then the import; nothing when the dialog gave no files.
    std::optional<AddSoundsResult> add_files();
    AddSoundsResult import_files(const std::vector<std::filesystem::path>& chosen);

    void wake_soundboard_hotkey_thread();

    BoardState board() const;
    Samples decoded(const std::string& id) const;
    bool loading() const { return loading_.load(); }
    // Waits until the packing and plays handed to the background have run.
    void wait_background();

  private:
    Soundboard(std::shared_ptr<VoiceFxEngine> voice, Options options);
    void run_hotkey_thread();
    struct HotkeyMap;
    std::vector<std::pair<int, std::string>> register_hotkeys(std::vector<int>& registered);
    void toggle_voice();
    // Needs the play lock.
    void pack_locked(const std::shared_ptr<VoiceFxShmHandle>& h);
    void defer(std::function<void()> job);
    std::filesystem::path sound_path(const SoundEntry& e) const;

    std::shared_ptr<VoiceFxEngine> voice_;
    Options options_;

    std::mutex add_mutex_;
    std::mutex play_mutex_;
    std::weak_ptr<VoiceFxShmHandle> packed_; // under the play lock
    mutable std::mutex failed_mutex_;
    std::vector<std::string> failed_hotkeys_;
    mutable std::mutex board_mutex_;
    BoardState board_;
    mutable std::mutex decoded_mutex_;
    std::unordered_map<std::string, Samples> decoded_;
    std::mutex monitor_mutex_;
    std::optional<std::vector<std::uint8_t>> monitor_buffer_;

    std::atomic<std::uint32_t> generation_{1};
    std::atomic<std::uint32_t> hotkey_thread_id_{0};
    std::atomic<bool> loading_{true};
    std::atomic<bool> stopping_{false};

    // The hand-off of a registration: the wake it answered.
    std::mutex ack_mutex_;
    std::condition_variable ack_changed_;
    std::uint64_t wakes_requested_ = 0;
    std::uint64_t wakes_answered_ = 0;

    // Packing and plays that must not run on the UI thread, in order.
    std::mutex background_mutex_;
    std::unique_ptr<threads::WorkerPool> background_;
    std::atomic<int> pending_{0};

    std::atomic<std::thread::id> worker_id_{};
    threads::NamedThread thread_;
};

} // namespace zz::audio

namespace zz::json {
template <> struct Read<audio::Hotkey> : ReadBy<audio::Hotkey, audio::read_hotkey, "Hotkey"> {};
} // namespace zz::json
