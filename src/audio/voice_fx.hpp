#pragma once
// The voice changer: its settings, the shared memory it keeps alive for the plug-in,
// the keeper thread "voice-fx", the set-up and removal of the microphone chain and
// the status the interface shows.
#include "audio/mic_chain.hpp"
#include "audio/voice_fx_shm.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/threads.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zz::audio {

struct VoiceState {
    std::optional<std::string> mic_id;
    std::optional<std::string> mic_name;
    bool enabled = false;
    std::uint32_t preset = 1;
    float pitch = 0.0f;
    float mix = 1.0f;
    float gain_db = 0.0f;
    bool operator==(const VoiceState&) const = default;
};
Json voice_state_json(const VoiceState& s);
// The object form (unknown members ignored, the two ids optional) or the array of
// the seven values; anything else is an error.
Result<VoiceState> parse_voice_state(std::string_view text);
VoiceState load_voice_state(const std::filesystem::path& file);

struct VoiceFxStatus {
    bool eq_apo_installed = false;
    bool engine_ready = false;
    std::vector<MicDeviceInfo> mics;
    VoiceState state;
    bool in_use = false;
    bool plugin_seen = false;
};
Json voice_fx_status_json(const VoiceFxStatus& s);

// The fields the settings push writes into the block.
void push_voice_settings(voicefx::ShmHeader* h, const VoiceState& s);

class VoiceFxEngine {
  public:
    static constexpr std::string_view kStateKey = "voice";

    struct Options {
        std::string shm_name = voicefx::kShmNameUtf8;
        std::filesystem::path store; // "voice_fx_v1.json" of the user data folder when empty
        std::chrono::milliseconds beat{1000};
    };
    // Loads the store, creates or opens the block; the keeper thread starts with start().
    static std::shared_ptr<VoiceFxEngine> create(Options options);
    static std::shared_ptr<VoiceFxEngine> create() { return create(Options{}); }
    ~VoiceFxEngine();

    void start();
    // Ends and joins the keeper thread; the block stays mapped.
    void stop();

    std::shared_ptr<VoiceFxShmHandle> ensure_voice_fx_shared_memory();
    std::shared_ptr<VoiceFxShmHandle> handle() const;
    void save_and_push_voice_state(const VoiceState& s);
    VoiceState state() const;
    VoiceFxStatus build_voice_fx_status();

    VoiceFxStatus set_settings(bool enabled, std::uint32_t preset, float pitch, float mix, float gain_db);
    Result<VoiceFxStatus> setup_mic(const std::string& device_id);
    Result<VoiceFxStatus> remove_mic();

    // Flips the effect when a microphone is set up (the soundboard's voice hotkey);
    // the settings are saved and pushed either way.
    void toggle_enabled();

    std::uint64_t created_at() const { return created_at_; }

  private:
    explicit VoiceFxEngine(Options options) : options_(std::move(options)) {}
    void keeper();
    void startup_check();
    std::filesystem::path store_path() const;

    Options options_;
    mutable std::mutex handle_mutex_;
    std::shared_ptr<VoiceFxShmHandle> handle_;
    mutable std::mutex state_mutex_;
    VoiceState state_;
    std::uint64_t created_at_ = 0;

    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    threads::NamedThread thread_;
};

} // namespace zz::audio
