// The thread "soundboard": the start-up decode and packing, then the global hotkeys
// for the sounds, stop-all and the voice toggle.
#include "audio/soundboard.hpp"

#include "core/text.hpp"
#include "platform/hotkeys.hpp"

#include <algorithm>
#include <map>
#include <thread>

namespace zz::audio {
namespace fs = std::filesystem;
namespace {

// The shell's own combinations: Ctrl+Alt with T, B, G or C.
bool is_shell_hotkey(const Hotkey& h) {
    // The modifiers must match exactly, so Ctrl+Alt+Shift with T is not caught here.
    return h.mods == (platform::kModAlt | platform::kModControl) &&
           (h.vk == 0x54 || h.vk == 0x42 || h.vk == 0x47 || h.vk == 0x43);
}

// Accepts key codes 1 to 254 and modifier values 0 to 15. The label limit of 40 counts bytes, so
// an umlaut in UTF-8 uses two, and a label of nothing but white space is refused.
bool valid_hotkey(const Hotkey& h) {
    if (h.vk < 1 || h.vk > 254 || h.mods > 15 || h.label.size() > 40) return false;
    return !text::trim_unicode_space(h.label).empty();
}

// The label takes no part: two differently labelled hotkeys with the same keys still collide.
bool same_combo(const std::optional<Hotkey>& a, const Hotkey& b) {
    return a && a->mods == b.mods && a->vk == b.vk;
}

} // namespace

void Soundboard::start() {
    // A second call while the thread is still joinable does nothing. The thread's lambda holds a
    // shared pointer to the board, which keeps it alive until the loop returns.
    if (thread_.joinable()) return;
    auto spawned = threads::spawn("soundboard", threads::kDefaultStack,
                                  [self = shared_from_this()] { self->run_hotkey_thread(); });
    if (spawned)
        thread_ = std::move(*spawned);
    else
        loading_.store(false);
}

void Soundboard::stop() {
    // The flag is set before the id is read, while the thread publishes its id before it reads the
    // flag. Whichever side comes second sees the other, so a stop during start-up is not lost.
    stopping_.store(true);
    if (const auto id = hotkey_thread_id_.load(); id != 0) platform::post_thread_quit(id);
    if (thread_.joinable()) {
        // The thread holds a reference to the engine: the last one may go on it.
        if (std::this_thread::get_id() == worker_id_.load())
            thread_.detach();
        else
            thread_.join();
    }
    // The pool is moved out under the lock but destroyed after it is released, so draining the
    // jobs does not hold background_mutex_.
    std::unique_ptr<threads::WorkerPool> background;
    {
        std::lock_guard lock(background_mutex_);
        background = std::move(background_);
    }
    background.reset(); // runs what was handed over, then ends
}

void Soundboard::wake_soundboard_hotkey_thread() {
    const auto id = hotkey_thread_id_.load();
    // Without a published id no request is counted, so nobody waits for an answer; the thread's
    // first registration reads the board as it is then.
    if (id == 0) return;
    {
        std::lock_guard lock(ack_mutex_);
        // Counted before the message is posted, so the thread that handles this wake finds the
        // request already included.
        ++wakes_requested_;
    }
    (void)platform::post_thread_wake(id);
}

std::vector<std::pair<int, std::string>> Soundboard::register_hotkeys(std::vector<int>& registered) {
    // Releases the old set first, since its ids and combinations would get in the way of the new
    // one. Windows binds hotkeys to the registering thread, so this must run on the hotkey thread.
    for (int id : registered)
        platform::unregister_thread_hotkey(id);
    registered.clear();
    BoardState b = board();
    std::vector<std::tuple<std::string, int, Hotkey>> wanted;
    if (b.stop_hotkey) wanted.emplace_back("stop", kStopHotkeyId, *b.stop_hotkey);
    if (b.voice_hotkey) wanted.emplace_back("voice", kVoiceHotkeyId, *b.voice_hotkey);
    // Ids follow the position on the board: the third sound gets 1002. Removing a sound shifts
    // those behind it, which is why the whole set is built anew.
    for (std::size_t p = 0; p < b.sounds.size(); ++p)
        if (b.sounds[p].hotkey)
            wanted.emplace_back(b.sounds[p].id, kFirstSoundHotkeyId + static_cast<int>(p), *b.sounds[p].hotkey);
    std::vector<std::pair<int, std::string>> map;
    std::vector<std::string> failed;
    for (const auto& [target, id, hk] : wanted) {
        if (platform::register_thread_hotkey(id, hk.mods | platform::kModNoRepeat, hk.vk)) {
            registered.push_back(id);
            map.emplace_back(id, target);
        } else {
            // One refused combination does not stop the rest; its label is kept for the status.
            failed.push_back(hk.label);
        }
    }
    std::lock_guard lock(failed_mutex_);
    failed_hotkeys_ = std::move(failed);
    return map;
}

void Soundboard::toggle_voice() { voice_->toggle_enabled(); }

void Soundboard::run_hotkey_thread() {
    worker_id_.store(std::this_thread::get_id());
    // Every stored sound, decoded in the helper; a file that fails stays on the board
    // without samples.
    const auto sounds = board().sounds;
    // Both lists skip the same entries, so the decoder's index fits ids: if only sounds 0 and 2
    // qualify, index 1 means sound 2.
    std::vector<fs::path> paths;
    std::vector<std::string> ids;
    for (const auto& e : sounds)
        if (is_plain_sound_file(e)) {
            paths.push_back(sound_path(e));
            ids.push_back(e.id);
        }
    options_.decode(paths, [&](std::size_t i, Result<DecodedSound> r) {
        if (stopping_.load()) return false;
        if (r) {
            auto samples = std::make_shared<const std::vector<float>>(std::move(r->samples));
            std::lock_guard lock(decoded_mutex_);
            decoded_[ids[i]] = std::move(samples);
        }
        return true;
    });
    if (auto h = voice_->handle()) {
        std::lock_guard lock(play_mutex_);
        pack_locked(h);
    }
    // The queue must exist before the id is published, because Windows cannot post a message to a
    // thread that has none.
    platform::create_thread_message_queue();
    hotkey_thread_id_.exchange(platform::current_thread_id());
    if (stopping_.load()) {
        loading_.store(false);
        return;
    }
    std::vector<int> registered;
    auto map = register_hotkeys(registered);
    loading_.store(false);
    for (;;) {
        const auto ev = platform::wait_for_hotkey_or_wake();
        if (ev.kind == platform::HotkeyEvent::Kind::quit) break;
        if (ev.kind == platform::HotkeyEvent::Kind::wake) {
            std::uint64_t answering = 0;
            {
                // Read before registering: if request 4 arrives while 3 is being served, only 3 is
                // marked answered and the caller of 4 waits for the next round.
                std::lock_guard lock(ack_mutex_);
                answering = wakes_requested_;
            }
            map = register_hotkeys(registered);
            {
                std::lock_guard lock(ack_mutex_);
                wakes_answered_ = std::max(wakes_answered_, answering);
            }
            ack_changed_.notify_all();
            continue;
        }
        const auto it = std::ranges::find(map, ev.id, &std::pair<int, std::string>::first);
        // A key press queued before a re-registration may carry an id that is no longer in the
        // map.
        if (it == map.end()) continue;
        if (it->second == "voice")
            toggle_voice();
        else if (it->second == "stop")
            stop_all_sounds();
        else
            (void)play_sound(it->second); // a failed hotkey play is dropped
    }
    for (int id : registered)
        platform::unregister_thread_hotkey(id);
    hotkey_thread_id_.store(0);
}

Result<SoundboardStatus> Soundboard::set_hotkey(const std::string& target, std::optional<Hotkey> hotkey) {
    // An empty hotkey clears the binding and skips these checks.
    if (hotkey) {
        if (!valid_hotkey(*hotkey)) return fail(std::string("Ungültige Tastenkombination."));
        if (is_shell_hotkey(*hotkey)) return fail(hotkey->label + " nutzt ZizirurIzudur schon selbst.");
    }
    Result<void> saved;
    {
        std::lock_guard lock(board_mutex_);
        if (hotkey) {
            bool taken = false;
            for (const auto& e : board_.sounds)
                if (e.id != target && same_combo(e.hotkey, *hotkey)) taken = true;
            if (target != "stop" && same_combo(board_.stop_hotkey, *hotkey)) taken = true;
            if (target != "voice" && same_combo(board_.voice_hotkey, *hotkey)) taken = true;
            if (taken) return fail(hotkey->label + " ist schon vergeben.");
        }
        // Points into board_, so it is valid only while the board lock is held.
        std::optional<Hotkey>* place = nullptr;
        if (target == "voice")
            place = &board_.voice_hotkey;
        else if (target == "stop")
            place = &board_.stop_hotkey;
        else if (auto it = std::ranges::find(board_.sounds, target, &SoundEntry::id); it != board_.sounds.end())
            place = &it->hotkey;
        if (!place) return fail(std::string("Sound nicht gefunden."));
        *place = std::move(hotkey);
        // Written under the board lock, so saves follow the order of the changes. A failed save
        // does not undo the change; the status reports it.
        saved = save_soundboard_state(board_);
    }
    // The reply waits for the thread's own word that the new set is registered.
    std::uint64_t mine = 0;
    const bool running = hotkey_thread_id_.load() != 0;
    wake_soundboard_hotkey_thread();
    if (running) {
        std::unique_lock lock(ack_mutex_);
        mine = wakes_requested_;
        // The predicate is tested before sleeping, so an answer that came early is not missed.
        // After the timeout, 2 seconds by default, the status is returned anyway.
        ack_changed_.wait_for(lock, options_.hotkey_ack, [&] { return wakes_answered_ >= mine; });
    }
    return build_soundboard_status(saved ? std::nullopt : std::optional(saved.error()));
}

} // namespace zz::audio
