/*
 * Keeps the voice changer's settings in a JSON store and mirrors them into a shared memory block
 * for the audio plug-in. Creation loads the store and tries to open the block; the keeper thread
 * then stamps a heartbeat on each beat and tries again to open a block that is still missing. A
 * change is made to state_ under state_mutex_, copied, and saved and pushed after that lock is
 * released. Where both locks are held, handle_mutex_ comes first and state_mutex_ second; the
 * reverse order could deadlock. Microphone set-up and removal also change the registry and the
 * Equalizer APO configuration, and update the stored state only once those steps succeeded.
 */
#include "audio/voice_fx.hpp"

#include "audio/audio_endpoints.hpp"
#include "audio/equalizer_apo.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"

#include <cmath>

namespace zz::audio {
namespace fs = std::filesystem;

namespace {

// The finite check comes first because std::clamp would let NaN through. An infinite value also
// gives the fallback, not the nearer bound: for a pitch range of -12 to 12, 20 becomes 12 while
// infinity becomes 0.
float clamp_or(float v, float lo, float hi, float fallback) {
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}

// Strict on JSON types and silent on ranges: false means the wrong type, and out is then
// unchanged. The last branch serves the optional strings.
template <class T> bool read_member(const Json& v, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return false;
        out = v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        // Negative numbers and fractions are not unsigned in JSON terms. Reading 64 bits first
        // refuses 4294967296 instead of wrapping it to 0.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull) return false;
        out = v.get<std::uint32_t>();
    } else if constexpr (std::is_same_v<T, float>) {
        if (!v.is_number()) return false;
        out = v.get<float>();
    } else {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        if (!v.is_string()) return false;
        out = v.get<std::string>();
    }
    return true;
}

} // namespace

// The keys must stay the same as those parse_voice_state looks up, or a saved store no longer
// loads.
Json voice_state_json(const VoiceState& s) {
    Json j = Json::object();
    j["mic_id"] = json::nullable(s.mic_id);
    j["mic_name"] = json::nullable(s.mic_name);
    j["enabled"] = s.enabled;
    j["preset"] = s.preset;
    j["pitch"] = s.pitch;
    j["mix"] = s.mix;
    j["gain_db"] = s.gain_db;
    return j;
}

// Numbers are taken over without limits: a stored pitch of 40 stays 40 in the state, and only
// push_voice_settings cuts it to 12 for the block.
Result<VoiceState> parse_voice_state(std::string_view text) {
    auto parsed = json::parse_store(text);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& j = *parsed;
    VoiceState s;
    bool ok = true;
    if (j.is_array()) {
        // The array form is positional, so a microphone that is not set still needs its two
        // entries, as null.
        if (j.size() != 7) return std::unexpected(std::string("invalid length"));
        ok = read_member(j[0], s.mic_id) && read_member(j[1], s.mic_name) && read_member(j[2], s.enabled) &&
             read_member(j[3], s.preset) && read_member(j[4], s.pitch) && read_member(j[5], s.mix) &&
             read_member(j[6], s.gain_db);
    } else if (j.is_object()) {
        // Presence is tested before types, so a missing field is reported by name even when
        // another one has the wrong type.
        for (const char* k : {"enabled", "preset", "pitch", "mix", "gain_db"})
            if (!j.contains(k)) return std::unexpected("missing field `" + std::string(k) + "`");
        if (j.contains("mic_id")) ok = ok && read_member(j["mic_id"], s.mic_id);
        if (j.contains("mic_name")) ok = ok && read_member(j["mic_name"], s.mic_name);
        ok = ok && read_member(j["enabled"], s.enabled) && read_member(j["preset"], s.preset) &&
             read_member(j["pitch"], s.pitch) && read_member(j["mix"], s.mix) && read_member(j["gain_db"], s.gain_db);
    } else {
        return std::unexpected(std::string("invalid type"));
    }
    if (!ok) return std::unexpected(std::string("invalid type"));
    return s;
}

// One bad field discards the whole store: the result is then the default state, with no microphone
// and the effect off.
VoiceState load_voice_state(const fs::path& file) {
    auto bytes = files::read_file(file);
    if (!bytes) return {};
    auto s = parse_voice_state(*bytes);
    return s ? *s : VoiceState{};
}

Json voice_fx_status_json(const VoiceFxStatus& s) {
    Json j = Json::object();
    j["eq_apo_installed"] = s.eq_apo_installed;
    j["engine_ready"] = s.engine_ready;
    j["mics"] = Json(s.mics);
    j["mic_id"] = json::nullable(s.state.mic_id);
    j["mic_name"] = json::nullable(s.state.mic_name);
    j["enabled"] = s.state.enabled;
    j["preset"] = s.state.preset;
    j["pitch"] = s.state.pitch;
    j["mix"] = s.state.mix;
    j["gain_db"] = s.state.gain_db;
    j["in_use"] = s.in_use;
    j["plugin_seen"] = s.plugin_seen;
    return j;
}

// Limits the values again because a state from the store was not limited on loading. The on/off
// field is written last.
void push_voice_settings(voicefx::ShmHeader* h, const VoiceState& s) {
    voicefx::store_f32(h->pitch_semitones, clamp_or(s.pitch, -12.0f, 12.0f, 0.0f));
    voicefx::store_f32(h->mix, clamp_or(s.mix, 0.0f, 1.0f, 1.0f));
    // Decibels become a linear factor: 12 dB gives about 3.98 and just fits under the cap, while
    // 20 dB would give 10 and is cut to 4.
    voicefx::store_f32(h->gain, clamp_or(std::pow(10.0f, s.gain_db / 20.0f), 0.0f, 4.0f, 1.0f));
    voicefx::store_u32(h->voice_mode, std::min<std::uint32_t>(s.preset, 9));
    // Enabled without a microphone is still written as 0.
    voicefx::store_u32(h->voice_enabled, s.mic_id && s.enabled ? 1 : 0);
}

// The state must be loaded before the block is opened, since opening pushes state_ into it. A
// block that cannot be opened does not fail creation; handle_ stays null and the keeper tries
// again.
std::shared_ptr<VoiceFxEngine> VoiceFxEngine::create(Options options) {
    std::shared_ptr<VoiceFxEngine> engine(new VoiceFxEngine(std::move(options)));
    engine->state_ = load_voice_state(engine->store_path());
    engine->created_at_ = platform::tick_count_ms();
    engine->ensure_voice_fx_shared_memory();
    return engine;
}

// The keeper works on this object, so it is joined before any member is destroyed.
VoiceFxEngine::~VoiceFxEngine() { stop(); }

fs::path VoiceFxEngine::store_path() const {
    return options_.store.empty() ? shell::user_data_dir() / "voice_fx_v1.json" : options_.store;
}

// Returns the handle already held, or opens the block under handle_mutex_ so that two callers
// cannot both open it. On failure it returns null and drops the error text; a later call tries
// afresh.
std::shared_ptr<VoiceFxShmHandle> VoiceFxEngine::ensure_voice_fx_shared_memory() {
    std::lock_guard lock(handle_mutex_);
    if (handle_) return handle_;
    auto opened = open_voice_fx_block(options_.shm_name);
    if (!opened) return nullptr;
    {
        std::lock_guard state_lock(state_mutex_);
        push_voice_settings((*opened)->header(), state_);
    }
    voicefx::store_u64((*opened)->header()->app_heartbeat_ms, platform::tick_count_ms());
    handle_ = *opened;
    return handle_;
}

std::shared_ptr<VoiceFxShmHandle> VoiceFxEngine::handle() const {
    std::lock_guard lock(handle_mutex_);
    return handle_;
}

VoiceState VoiceFxEngine::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

// Callers must not hold handle_mutex_ and should have updated state_ already: without a block
// nothing is pushed here, and the later opening pushes state_ instead. The file is written before
// the lock is taken, so disk access does not hold up the heartbeat.
void VoiceFxEngine::save_and_push_voice_state(const VoiceState& s) {
    // A failed store write loses nothing the plug-in needs: the push still happens.
    (void)files::write_file_atomic(store_path(), json::dump_pretty(voice_state_json(s)));
    std::lock_guard lock(handle_mutex_);
    if (handle_) push_voice_settings(handle_->header(), s);
}

VoiceFxStatus VoiceFxEngine::build_voice_fx_status() {
    VoiceFxStatus st;
    st.state = state();
    const auto h = handle();
    // 0 stands for no heartbeat, which is also the value used when there is no block.
    const std::uint64_t beat = h ? voicefx::load_u64(h->header()->plugin_heartbeat_ms) : 0;
    const std::uint64_t now = platform::tick_count_ms();
    st.eq_apo_installed = equalizer_apo_installed();
    st.mics = list_capture_devices();
    st.engine_ready = h != nullptr;
    // A beat newer than now counts as age 0; the plain unsigned subtraction would wrap to a huge
    // age.
    st.in_use = beat != 0 && (now > beat ? now - beat : 0) < voicefx::kPluginInUseMs;
    // A beat left in the block from before this engine does not count: with creation at 5000, a
    // beat of 4000 is not seen and one of 5000 is.
    st.plugin_seen = beat != 0 && beat >= created_at_;
    return st;
}

// Limits the values before they reach state_, so store, block and returned status agree. The
// microphone is left alone.
VoiceFxStatus VoiceFxEngine::set_settings(bool enabled, std::uint32_t preset, float pitch, float mix, float gain_db) {
    VoiceState copy;
    {
        std::lock_guard lock(state_mutex_);
        state_.enabled = enabled;
        state_.preset = std::min<std::uint32_t>(preset, 9);
        state_.pitch = clamp_or(pitch, -12.0f, 12.0f, 0.0f);
        state_.mix = clamp_or(mix, 0.0f, 1.0f, 1.0f);
        state_.gain_db = clamp_or(gain_db, -12.0f, 12.0f, 0.0f);
        copy = state_;
    }
    save_and_push_voice_state(copy);
    return build_voice_fx_status();
}

void VoiceFxEngine::toggle_enabled() {
    VoiceState copy;
    {
        std::lock_guard lock(state_mutex_);
        if (state_.mic_id) state_.enabled = !state_.enabled;
        copy = state_;
    }
    // Saved and pushed also without a microphone: the block then says "off" for sure.
    save_and_push_voice_state(copy);
}

// Checks, block and installation come before the first change to the microphone. From the snapshot
// on, a failed hook or configuration write is undone and its own error returned.
Result<VoiceFxStatus> VoiceFxEngine::setup_mic(const std::string& device_id) {
    if (!is_endpoint_key_name(device_id)) return std::unexpected(std::string("Ungültige Mikrofon-ID."));
    const auto mics = list_capture_devices();
    const auto mic = std::find_if(mics.begin(), mics.end(), [&](const MicDeviceInfo& m) { return m.id == device_id; });
    if (mic == mics.end()) return std::unexpected(std::string("Dieses Mikrofon ist nicht (mehr) angeschlossen."));
    const std::string name = mic->name;
    if (!ensure_voice_fx_shared_memory())
        return std::unexpected(std::string("Für den Stimmverzerrer muss ZizirurIzudur als Administrator laufen."));
    if (auto installed = install_equalizer_apo(); !installed) return std::unexpected(installed.error());
    // Read before state_ changes, as both the undo and the release of the earlier microphone
    // depend on it.
    const auto previous = state().mic_id;
    auto plugin = deploy_voice_fx_plugin();
    if (!plugin) return std::unexpected(plugin.error());

    std::error_code ec;
    // An existing backup is kept: one taken now could record the values of a microphone that is
    // already hooked.
    const bool had_backup = fs::exists(mic_backup_path(device_id), ec);
    if (!had_backup)
        if (auto b = backup_mic_fx(device_id); !b) return std::unexpected(b.error());
    const auto config_before = snapshot_voice_config();
    // Whatever this set-up hooked goes again when a later step fails; a microphone
    // that was already the chain's keeps its hook.
    const auto undo = [&] {
        // An empty previous compares unequal to an id, so a failed first set-up is unhooked too.
        if (previous != device_id) (void)restore_mic_fx(device_id);
        restore_voice_config(config_before);
    };
    if (auto w = write_mic_fx_properties(device_id); !w) {
        undo();
        return std::unexpected(w.error());
    }
    if (auto w = write_eapo_voice_config(VoiceConfigTarget{device_id, *plugin}); !w) {
        undo();
        return std::unexpected(w.error());
    }
    // The earlier microphone is put back only now that the new one is hooked.
    if (previous && *previous != device_id) (void)restore_mic_fx(*previous);
    VoiceState copy;
    {
        std::lock_guard lock(state_mutex_);
        state_.mic_id = device_id;
        state_.mic_name = name;
        copy = state_;
    }
    save_and_push_voice_state(copy);
    // The chain is in place; a Windows Audio that did not restart is still a failure
    // the user must see.
    if (auto r = restart_audio_service(); !r) return std::unexpected(r.error());
    return build_voice_fx_status();
}

// An error returns before state_ is touched, so the microphone is still named there for another
// attempt. Pitch, mix, gain and preset survive the removal.
Result<VoiceFxStatus> VoiceFxEngine::remove_mic() {
    // The store may have lost its microphone: the managed block and the backups still
    // name what was hooked.
    std::vector<std::string> devices;
    if (auto id = state().mic_id) devices.push_back(*id);
    if (auto id = managed_block_device()) devices.push_back(*id);
    for (auto& id : backed_up_mics())
        devices.push_back(std::move(id));
    // std::unique only drops neighbours, hence the sort; a microphone named by all three sources
    // is restored once.
    std::sort(devices.begin(), devices.end());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    // With nothing hooked, the audio service is not restarted.
    if (!devices.empty()) {
        for (const auto& id : devices)
            if (auto r = restore_mic_fx(id); !r) return std::unexpected(r.error());
        // A missing Equalizer APO folder is no error here, as there is then no configuration to
        // clear.
        if (equalizer_apo_config_dir())
            if (auto w = write_eapo_voice_config(std::nullopt); !w) return std::unexpected(w.error());
        if (auto r = restart_audio_service(); !r) return std::unexpected(r.error());
    }
    VoiceState copy;
    {
        std::lock_guard lock(state_mutex_);
        state_.mic_id.reset();
        state_.mic_name.reset();
        state_.enabled = false;
        copy = state_;
    }
    save_and_push_voice_state(copy);
    return build_voice_fx_status();
}

// Deploys the plug-in and writes the configuration again, but only while the microphone still
// carries the Equalizer APO effect. A hook that is gone is not renewed.
void VoiceFxEngine::startup_check() {
    const auto mic = state().mic_id;
    if (!mic || !equalizer_apo_installed()) return;
    auto fx = open_hklm_key(mic_fx_key(*mic), platform::kKeyRead);
    if (!fx) return;
    for (const char* slot : {kFxSlot5, kFxSlot1}) {
        auto v = fx_reg_query_value(*fx, slot);
        if (v && is_effect_id(fx_reg_string_from_bytes(v->bytes), kEqualizerApoClsid)) {
            // The registry key is closed before the deployment starts; one matching slot is
            // enough, so the loop ends here.
            fx.reset();
            if (auto path = deploy_voice_fx_plugin()) (void)write_eapo_voice_config(VoiceConfigTarget{*mic, *path});
            return;
        }
    }
}

// Does nothing while a thread is held. A failed spawn leaves thread_ empty, so a later call can
// try again.
void VoiceFxEngine::start() {
    if (thread_.joinable()) return;
    // The engine outlives the thread: its destructor stops and joins it.
    auto spawned = threads::spawn("voice-fx", threads::kDefaultStack, [this] { keeper(); });
    if (spawned) thread_ = std::move(*spawned);
}

void VoiceFxEngine::keeper() {
    startup_check();
    for (std::uint64_t second = 0;; ++second) {
        // With the default beat of 1000 ms the block is tried at once and then about every ten
        // seconds; between those, the held handle is used.
        auto h = second % 10 == 0 ? ensure_voice_fx_shared_memory() : handle();
        if (h) voicefx::store_u64(h->header()->app_heartbeat_ms, platform::tick_count_ms());
        std::unique_lock lock(wake_mutex_);
        // The predicate is tested before waiting, so a stop set during the work above ends the
        // thread without another beat.
        if (wake_.wait_for(lock, options_.beat, [&] { return stopping_; })) return;
    }
}

void VoiceFxEngine::stop() {
    {
        // Set under the mutex, or the keeper could test stopping_, miss the notification and sleep
        // out a whole beat.
        std::lock_guard lock(wake_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

} // namespace zz::audio
