/*
 * Keeps the board of sounds with its JSON store, copies decoded samples into the voice engine's
 * shared block and starts or stops them there by command. Samples travel from decoded_, keyed by
 * id, through pack_locked() into the pool, where a sound's slot number is its place on the board.
 * A command therefore only fits the board the pool was packed from, so packing and commands run
 * under play_mutex_. While background jobs are pending, new commands queue behind them. Nested
 * locks are taken in the order play_mutex_, board_mutex_, decoded_mutex_.
 */
#include "audio/soundboard.hpp"

#include "core/text.hpp"
#include "platform/hotkeys.hpp"
#include "platform/sound_playback.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace zz::audio {
namespace fs = std::filesystem;
namespace {

// Values that are not finite take the fallback, not the nearest limit: with limits 0 to 2 and
// fallback 1, 3 gives 2 but infinity gives 1.
float clamp_or(float v, float lo, float hi, float fallback) {
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}

// Tells apart ids made within the same millisecond. It starts at 0 again with each run of the
// program.
std::atomic<std::uint32_t> g_import_counter{0};

} // namespace

// Cuts after n UTF-8 characters, never inside one. Bytes of the form 10xxxxxx continue a
// character, so they are skipped with its first byte: "äbc" with n = 2 gives the three bytes of
// "äb". Text with fewer characters is returned whole.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < n; ++count) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return std::string(text.substr(0, at));
}

namespace {

Result<SoundEntry> read_sound_entry(const Json& v) {
    SoundEntry e;
    json::RecordReader r(v, "SoundEntry", {"id", "name", "file", "volume", "hotkey"}, 4);
    r.required(e.id).required(e.name).required(e.file).required(e.volume).optional(e.hotkey);
    return r.finish(std::move(e));
}

// The keys must stay those read_sound_entry() lists, since the store is read back through it.
Json sound_entry_json(const SoundEntry& e) {
    Json j = Json::object();
    j["id"] = e.id;
    j["name"] = e.name;
    j["file"] = e.file;
    j["volume"] = json::float_value(e.volume);
    j["hotkey"] = hotkey_json(e.hotkey);
    return j;
}

// Low byte first, as WAV files need it: 0x1234 is stored as 34 12.
void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    // Low half first, so 0x12345678 becomes 78 56 34 12.
    put_u16(b, static_cast<std::uint16_t>(v));
    put_u16(b, static_cast<std::uint16_t>(v >> 16));
}
void put_tag(std::vector<std::uint8_t>& b, const char (&tag)[5]) {
    // The parameter type admits only arrays of five characters, that is literals of four; the
    // closing zero is not written.
    b.insert(b.end(), tag, tag + 4);
}

} // namespace

Json hotkey_json(const std::optional<Hotkey>& h) {
    if (!h) return nullptr;
    Json j = Json::object();
    j["mods"] = h->mods;
    j["vk"] = h->vk;
    j["label"] = h->label;
    return j;
}

Result<Hotkey> read_hotkey(const Json& v) {
    Hotkey h;
    json::RecordReader r(v, "Hotkey", {"mods", "vk", "label"});
    r.required(h.mods).required(h.vk).required(h.label);
    return r.finish(std::move(h));
}

Json board_state_json(const BoardState& s) {
    Json sounds = Json::array();
    for (const auto& e : s.sounds)
        sounds.push_back(sound_entry_json(e));
    Json j = Json::object();
    j["sounds"] = std::move(sounds);
    j["monitor"] = s.monitor;
    j["monitor_volume"] = json::float_value(s.monitor_volume);
    j["board_volume"] = json::float_value(s.board_volume);
    j["stop_hotkey"] = hotkey_json(s.stop_hotkey);
    j["voice_hotkey"] = hotkey_json(s.voice_hotkey);
    return j;
}

// Guards the paths that are built and deleted from store contents. The id must be "s" and digits,
// the file that id, a dot and a listed extension and nothing else. For id "s12", "s12.", "s13.wav"
// and "s12/../x.wav" all fail, so an accepted name has no way out of the sound folder.
bool is_plain_sound_file(const SoundEntry& e) {
    if (e.id.size() < 2 || e.id[0] != 's') return false;
    if (!std::all_of(e.id.begin() + 1, e.id.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (e.file.size() <= e.id.size() + 1 || e.file.compare(0, e.id.size(), e.id) != 0 || e.file[e.id.size()] != '.')
        return false;
    const std::string_view ext = std::string_view(e.file).substr(e.id.size() + 1);
    return std::ranges::find(kSoundExtensions, ext) != kSoundExtensions.end();
}

// All or nothing: one bad entry, a surplus of sounds or a repeated id rejects the whole store, and
// create() then starts with the default board.
Result<BoardState> parse_board_state(std::string_view text) {
    auto parsed = json::parse_store(text);
    if (!parsed) return fail(parsed.error());
    BoardState s;
    json::RecordReader r(*parsed, "BoardState",
                         {"sounds", "monitor", "monitor_volume", "board_volume", "stop_hotkey", "voice_hotkey"}, 6);
    const auto read_sounds = [](const Json& v) -> Result<std::vector<SoundEntry>> {
        if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
        std::vector<SoundEntry> out;
        for (const auto& item : v) {
            auto e = read_sound_entry(item);
            if (!e) return fail(e.error());
            out.push_back(std::move(*e));
        }
        return out;
    };
    r.required(s.sounds, read_sounds)
        .required(s.monitor)
        .required(s.monitor_volume)
        .required(s.board_volume)
        .optional(s.stop_hotkey)
        .optional(s.voice_hotkey);
    if (r.error()) return fail(*r.error());
    if (s.sounds.size() > kMaxSounds) return fail("more than " + std::to_string(kMaxSounds) + " sounds");
    std::unordered_set<std::string> ids;
    for (const auto& e : s.sounds) {
        // Ids are the keys of decoded_ and of the searches on the board, so two entries with one
        // id would share samples and only the first could be found.
        if (!ids.insert(e.id).second) return fail("sound id `" + e.id + "` given twice");
        if (!is_plain_sound_file(e)) return fail("sound file `" + e.file + "` is not a plain name of its id");
    }
    return s;
}

Json soundboard_status_json(const SoundboardStatus& s) {
    Json sounds = Json::array();
    // The rows leave out the file name but add what the store does not know: the length, and
    // whether the samples are loaded.
    for (const auto& e : s.sounds) {
        Json j = Json::object();
        j["id"] = e.id;
        j["name"] = e.name;
        j["duration_s"] = json::float_value(e.duration_s);
        j["volume"] = json::float_value(e.volume);
        j["hotkey"] = hotkey_json(e.hotkey);
        j["available"] = e.available;
        sounds.push_back(std::move(j));
    }
    Json j = Json::object();
    j["sounds"] = std::move(sounds);
    j["monitor"] = s.monitor;
    j["monitor_volume"] = json::float_value(s.monitor_volume);
    j["board_volume"] = json::float_value(s.board_volume);
    j["stop_hotkey"] = hotkey_json(s.stop_hotkey);
    j["voice_hotkey"] = hotkey_json(s.voice_hotkey);
    j["failed_hotkeys"] = s.failed_hotkeys;
    j["pool_used_pct"] = json::float_value(s.pool_used_pct);
    j["max_sounds"] = kMaxSounds;
    j["loading"] = s.loading;
    j["mic_ready"] = s.mic_ready;
    j["engine_ready"] = s.engine_ready;
    j["save_error"] = json::nullable(s.save_error);
    return j;
}

Json add_sounds_result_json(const AddSoundsResult& r) {
    Json j = Json::object();
    j["status"] = soundboard_status_json(r.status);
    j["added"] = r.added;
    j["notes"] = r.notes;
    return j;
}

// Builds a complete mono WAV image with 16-bit samples in memory. The header takes 44 bytes and
// each sample two, so three samples make 50 bytes.
std::vector<std::uint8_t> build_monitor_wav(const std::vector<float>& samples, float gain) {
    const auto n = static_cast<std::uint32_t>(samples.size());
    std::vector<std::uint8_t> b;
    b.reserve(44 + 2 * static_cast<std::size_t>(n));
    put_tag(b, "RIFF");
    // The RIFF size leaves out the first eight bytes of the image: for three samples 36 + 6 = 42,
    // while the image has 50.
    put_u32(b, 36 + 2 * n);
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put_u32(b, 16);
    put_u16(b, 1);
    put_u16(b, 1);
    put_u32(b, kBoardRate);
    put_u32(b, kBoardRate * 2);
    put_u16(b, 2);
    put_u16(b, 16);
    put_tag(b, "data");
    put_u32(b, 2 * n);
    for (float x : samples) {
        // Clamped after the gain, so loud samples flatten at full scale where the integer would
        // otherwise overflow. A sample of 0.5 with gain 0.6 gives 0.3 and is written as 9830; 2.0
        // with gain 1 becomes 32767.
        const float v = std::clamp(x * gain, -1.0f, 1.0f) * 32767.0f;
        put_u16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f))));
    }
    return b;
}

std::string make_sound_id() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Only digits follow the "s", as is_plain_sound_file() demands. At 1700000000000 ms with the
    // counter at 3 the id is "s17000000000003"; a clock before 1970 counts as 0.
    return "s" + std::to_string(ms < 0 ? 0 : ms) + std::to_string(g_import_counter.fetch_add(1));
}

// ---- the engine ------------------------------------------------------------------

Soundboard::Soundboard(std::shared_ptr<VoiceFxEngine> voice, Options options)
    : voice_(std::move(voice)), options_(std::move(options)) {}

std::shared_ptr<Soundboard> Soundboard::create(std::shared_ptr<VoiceFxEngine> voice, Options options) {
    // A decoder from the options is kept; only an empty one is replaced, so options_.decode can be
    // called without a test later.
    if (!options.decode) options.decode = helper_batch_decoder();
    std::shared_ptr<Soundboard> board(new Soundboard(std::move(voice), std::move(options)));
    // An unreadable or invalid store gives the defaults and stays as it is.
    if (auto text = files::read_file(board->soundboard_state_path()))
        if (auto s = parse_board_state(*text)) board->board_ = std::move(*s);
    return board;
}

Soundboard::~Soundboard() { stop(); }

fs::path Soundboard::soundboard_dir() const {
    const fs::path dir = options_.dir.empty() ? shell::user_data_dir() / "soundboard" : options_.dir;
    std::error_code ec;
    // The folder is created on each call if it is missing. An error is dropped here and shows when
    // a file in the folder is used.
    fs::create_directories(dir, ec);
    return dir;
}

fs::path Soundboard::soundboard_state_path() const {
    return options_.store.empty() ? shell::user_data_dir() / "soundboard_v1.json" : options_.store;
}

fs::path Soundboard::sound_path(const SoundEntry& e) const { return soundboard_dir() / e.file; }

// Takes no lock itself. Callers pass board_ while holding board_mutex_, so the saves reach the
// file in the order of the changes.
Result<void> Soundboard::save_soundboard_state(const BoardState& s) const {
    auto written = files::write_file_atomic(soundboard_state_path(), json::dump_pretty(board_state_json(s)));
    if (!written) return fail("Das Soundboard konnte nicht gespeichert werden: " + written.error());
    return {};
}

std::uint64_t Soundboard::sound_pool_used_samples() const {
    std::lock_guard board_lock(board_mutex_);
    std::lock_guard decoded_lock(decoded_mutex_);
    std::uint64_t used = 0;
    // Counts what the sounds now on the board need, not what the pool currently holds. Sounds
    // without loaded samples count as nothing.
    for (const auto& e : board_.sounds)
        if (auto it = decoded_.find(e.id); it != decoded_.end()) used += it->second->size();
    return used;
}

BoardState Soundboard::board() const {
    std::lock_guard lock(board_mutex_);
    return board_;
}

// Hands out shared ownership, so the samples stay valid for the caller even if the sound is
// removed right after.
Soundboard::Samples Soundboard::decoded(const std::string& id) const {
    std::lock_guard lock(decoded_mutex_);
    auto it = decoded_.find(id);
    return it == decoded_.end() ? nullptr : it->second;
}

// Works on copies of the board and of the sample map, taken under one lock after the other.
// Callers must hold neither board_mutex_ nor decoded_mutex_; several do hold play_mutex_.
SoundboardStatus Soundboard::build_soundboard_status(std::optional<std::string> save_error) {
    SoundboardStatus st;
    st.loading = loading_.load();
    const BoardState b = board();
    std::unordered_map<std::string, Samples> decoded;
    {
        std::lock_guard lock(decoded_mutex_);
        decoded = decoded_;
    }
    for (const auto& e : b.sounds) {
        SoundStatusEntry row{e.id, e.name, 0.0f, e.volume, e.hotkey, false};
        // Available means that decoded samples are in memory; the file itself is not looked for.
        // Without them the length stays 0.
        if (auto it = decoded.find(e.id); it != decoded.end()) {
            row.available = true;
            row.duration_s = static_cast<float>(it->second->size()) / static_cast<float>(kBoardRate);
        }
        st.sounds.push_back(std::move(row));
    }
    st.monitor = b.monitor;
    st.monitor_volume = b.monitor_volume;
    st.board_volume = b.board_volume;
    st.stop_hotkey = b.stop_hotkey;
    st.voice_hotkey = b.voice_hotkey;
    {
        std::lock_guard failed_lock(failed_mutex_);
        st.failed_hotkeys = failed_hotkeys_;
        // Takes the board and sample locks while failed_mutex_ is held, so code holding either of
        // those must not ask for failed_mutex_.
        const double used = static_cast<double>(sound_pool_used_samples());
        // 2^24 samples count as 100 percent, so 4194304 samples give 25. The result is capped at
        // 100.
        st.pool_used_pct = std::min(100.0f, static_cast<float>(used * std::ldexp(1.0, -24) * 100.0));
        st.mic_ready = voice_->state().mic_id.has_value();
        // Reading the status never creates the block.
        st.engine_ready = voice_->handle() != nullptr;
    }
    st.save_error = std::move(save_error);
    return st;
}

// Lays the sounds end to end in the pool and fills the slot table in board order. The caller holds
// play_mutex_, so no play command with an older slot number can slip in between.
void Soundboard::pack_locked(const std::shared_ptr<VoiceFxShmHandle>& h) {
    std::vector<SoundEntry> sounds;
    float board_volume = 1.0f;
    {
        std::lock_guard lock(board_mutex_);
        sounds = board_.sounds;
        board_volume = board_.board_volume;
    }
    std::lock_guard decoded_lock(decoded_mutex_);
    auto* header = h->header();
    float* pool = h->pool();
    // Queued before the pool is touched, because the samples of playing sounds are about to be
    // overwritten.
    queue_board_command(*h, voicefx::kBoardCmdStopAll, 0, 0.0f);
    std::uint64_t offset = 0;
    // Runs over all slots, not just the sounds, so those past the end of the board are cleared
    // too. A sound without samples keeps its slot but takes no pool space: lengths 100, none and
    // 50 give offsets 0, empty and 100.
    for (std::uint32_t i = 0; i < voicefx::kSlotCount; ++i) {
        auto& slot = header->slot_table[i];
        const Samples* samples = nullptr;
        if (i < sounds.size())
            if (auto it = decoded_.find(sounds[i].id); it != decoded_.end()) samples = &it->second;
        const std::uint64_t n = samples ? (*samples)->size() : 0;
        // Generation 0 marks an empty slot. A sound that no longer fits is left out, yet offset
        // stays put, so a shorter one after it may still find room.
        if (!samples || offset + n > voicefx::kPoolSamples) {
            voicefx::store_u32_release(slot.generation, 0);
            continue;
        }
        std::uint32_t generation = generation_.fetch_add(1);
        // The counter can wrap round to 0, which would read as an empty slot, so that value is
        // replaced.
        if (generation == 0) generation = 1;
        // The slot is emptied before its samples change and gets its new generation last, with a
        // release store. A reader that sees this generation with an acquire load also sees the
        // matching samples, offset and length.
        voicefx::store_u32_release(slot.generation, 0);
        std::copy((*samples)->begin(), (*samples)->end(), pool + offset);
        voicefx::store_u32(slot.offset, static_cast<std::uint32_t>(offset));
        voicefx::store_u32(slot.length, static_cast<std::uint32_t>(n));
        voicefx::store_u32_release(slot.generation, generation);
        offset += n;
    }
    voicefx::store_f32(header->board_volume, std::clamp(board_volume, 0.0f, 4.0f));
    // Remembers which block was packed. play_sound() compares against it, so a newly created block
    // is noticed and packed before use.
    packed_ = h;
}

// The jobs hold the engine by plain pointer: the pool is the engine's own and runs
// what it holds before the engine goes, and a job must never be the engine's last owner.
void Soundboard::defer(std::function<void()> job) {
    std::lock_guard lock(background_mutex_);
    // One worker thread, made on first use; a single thread is what keeps the jobs in the order
    // they were handed over.
    if (!background_) background_ = std::make_unique<threads::WorkerPool>(1, "soundboard-pack");
    // Raised before the job is handed over and lowered only after it has run, so play_sound() sees
    // a waiting or running job as pending.
    ++pending_;
    background_->submit([this, job = std::move(job)] {
        job();
        --pending_;
    });
}

// An empty job goes in last and is waited for; on the single worker this means all earlier jobs
// are done. The caller must not hold play_mutex_, since the jobs need it.
void Soundboard::wait_background() {
    std::future<void> done;
    {
        std::lock_guard lock(background_mutex_);
        if (!background_) return;
        done = background_->submit([] {});
    }
    done.wait();
}

Result<void> Soundboard::play_sound(const std::string& id, bool on_ui) {
    std::lock_guard play_lock(play_mutex_);
    std::size_t slot = 0;
    float volume = 1.0f, monitor_volume = 0.6f;
    bool monitor = false;
    {
        std::lock_guard lock(board_mutex_);
        const auto it = std::ranges::find(board_.sounds, id, &SoundEntry::id);
        if (it == board_.sounds.end()) return fail(std::string("Sound nicht gefunden."));
        slot = static_cast<std::size_t>(it - board_.sounds.begin());
        volume = it->volume;
        monitor = board_.monitor;
        monitor_volume = board_.monitor_volume;
    }
    const Samples samples = decoded(id);
    // Samples are checked before the shared block is requested, so a sound that cannot play does
    // not cause one to be created.
    if (!samples) return fail(std::string("Die Sounddatei fehlt oder konnte nicht geladen werden."));
    if (auto h = voice_->ensure_voice_fx_shared_memory()) {
        const bool needs_pack = packed_.lock() != h;
        // Two cases go to the worker: jobs are pending, which this play must not overtake, or a
        // packing is due and the caller is the UI thread, which should not wait for it.
        if (pending_.load() > 0 || (needs_pack && on_ui)) {
            // The pool is packed in the background; the play follows it there, in order
            // with every other command handed over before it.
            defer([self = this, h, id] {
                std::lock_guard lock(self->play_mutex_);
                // An earlier job may have packed this block in the meantime, so the test is made
                // again.
                if (self->packed_.lock() != h) self->pack_locked(h);
                std::optional<std::pair<std::uint32_t, float>> target;
                {
                    std::lock_guard board_lock(self->board_mutex_);
                    const auto it = std::ranges::find(self->board_.sounds, id, &SoundEntry::id);
                    // Slot and volume are looked up afresh, because the board may have changed
                    // while the job waited. A sound removed by then is not played.
                    if (it != self->board_.sounds.end())
                        target.emplace(static_cast<std::uint32_t>(it - self->board_.sounds.begin()), it->volume);
                }
                if (target) queue_board_command(*h, voicefx::kBoardCmdPlay, target->first, target->second);
            });
        } else {
            if (needs_pack) pack_locked(h);
            queue_board_command(*h, voicefx::kBoardCmdPlay, static_cast<std::uint32_t>(slot), volume);
        }
    }
    if (monitor) {
        std::lock_guard lock(monitor_mutex_);
        // Playback stops before the buffer is replaced, so the old image is not freed while it may
        // still be playing.
        platform::stop_sound_playback();
        // Both volumes multiply: 0.6 for the monitor and 0.5 for the sound give a gain of 0.3. The
        // board volume has no part in this.
        monitor_buffer_ = build_monitor_wav(*samples, monitor_volume * volume);
        if (!platform::play_wav_image_async(*monitor_buffer_)) {
            monitor_buffer_.reset();
            // Only the local playback failed; a play command for the voice side may already be on
            // its way.
            return fail(std::string("Der Sound konnte auf dem Standard-Ausgabegerät nicht abgespielt werden."));
        }
    }
    return {};
}

void Soundboard::stop_monitor_playback() {
    std::lock_guard lock(monitor_mutex_);
    platform::stop_sound_playback();
    monitor_buffer_.reset();
}

void Soundboard::stop_all_sounds(bool /*on_ui*/) {
    std::lock_guard play_lock(play_mutex_);
    if (auto h = voice_->ensure_voice_fx_shared_memory()) {
        // With jobs pending the stop has to queue behind them, or a play handed over earlier would
        // start after it.
        if (pending_.load() > 0)
            defer([self = this, h] {
                std::lock_guard lock(self->play_mutex_);
                queue_board_command(*h, voicefx::kBoardCmdStopAll, 0, 0.0f);
            });
        else
            queue_board_command(*h, voicefx::kBoardCmdStopAll, 0, 0.0f);
    }
    stop_monitor_playback();
}

SoundboardStatus Soundboard::set_options(bool monitor, float monitor_volume, float board_volume) {
    // pack_locked() copies the board volume early and writes it late. This lock keeps such a
    // packing from putting the old value over the new one.
    std::lock_guard play_lock(play_mutex_);
    Result<void> saved;
    float stored_board = 1.0f;
    {
        std::lock_guard lock(board_mutex_);
        board_.monitor = monitor;
        board_.monitor_volume = clamp_or(monitor_volume, 0.0f, 1.0f, 0.6f);
        board_.board_volume = clamp_or(board_volume, 0.0f, 2.0f, 1.0f);
        stored_board = board_.board_volume;
        saved = save_soundboard_state(board_);
    }
    if (auto h = voice_->ensure_voice_fx_shared_memory())
        voicefx::store_f32(h->header()->board_volume, std::clamp(stored_board, 0.0f, 4.0f));
    if (!monitor) stop_monitor_playback();
    // A failed save does not undo the change: the board keeps the new options and the status
    // carries the error.
    return build_soundboard_status(saved ? std::nullopt : std::optional(saved.error()));
}

// Does without play_mutex_, since neither the order of the sounds nor the pool changes. The new
// volume counts from the next play on, and an unknown id changes nothing.
SoundboardStatus Soundboard::update_sound(const std::string& id, std::optional<std::string> name,
                                          std::optional<float> volume) {
    Result<void> saved;
    {
        std::lock_guard lock(board_mutex_);
        const auto it = std::ranges::find(board_.sounds, id, &SoundEntry::id);
        if (it != board_.sounds.end()) {
            if (name) {
                const auto cut = first_chars(text::trim_unicode_space(*name), kMaxNameChars);
                // A name that is empty after trimming keeps the old one. A volume that is not
                // finite is ignored in the same way.
                if (!cut.empty()) it->name = cut;
            }
            if (volume && std::isfinite(*volume)) it->volume = std::clamp(*volume, 0.0f, 2.0f);
        }
        saved = save_soundboard_state(board_);
    }
    return build_soundboard_status(saved ? std::nullopt : std::optional(saved.error()));
}

SoundboardStatus Soundboard::remove_sound(const std::string& id) {
    // Held until the packing is handed over: removal moves the later sounds one slot down, and a
    // play from now on sees the pending job and queues behind it.
    std::lock_guard play_lock(play_mutex_);
    Result<void> saved;
    {
        std::lock_guard lock(board_mutex_);
        const auto it = std::ranges::find(board_.sounds, id, &SoundEntry::id);
        if (it != board_.sounds.end()) {
            // Copied before the erase, which invalidates the iterator, because the file name is
            // still needed.
            const SoundEntry gone = *it;
            board_.sounds.erase(it);
            // Only a plain name inside the sound folder is ever deleted.
            if (is_plain_sound_file(gone)) {
                std::error_code ec;
                fs::remove(sound_path(gone), ec);
            }
        }
        saved = save_soundboard_state(board_);
    }
    {
        std::lock_guard lock(decoded_mutex_);
        decoded_.erase(id);
    }
    // Only an existing block is packed again. If there is none, play_sound() packs the shortened
    // board once it has one.
    if (auto h = voice_->handle())
        defer([self = this, h] {
            std::lock_guard lock(self->play_mutex_);
            self->pack_locked(h);
        });
    // The removed sound may have had a hotkey, so the thread is woken after the board has changed.
    wake_soundboard_hotkey_thread();
    return build_soundboard_status(saved ? std::nullopt : std::optional(saved.error()));
}

} // namespace zz::audio
