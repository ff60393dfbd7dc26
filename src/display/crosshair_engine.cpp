/*
 * Keeps the live crosshair, its profiles and its on/off state in one shared record and turns
 * changes to it into disk writes and overlay redraws. A change is made under the record's mutex;
 * where it has to be stored, a numbered copy is taken under the same lock and written after the
 * lock is released. Showing the crosshair starts the overlay thread if needed, and that thread
 * fetches its picture through a hook that reads the record. The record is held by shared pointer,
 * so it outlives the engine while a thread still uses it. Once the closed flag is set, no further
 * overlay thread is started.
 */
#include "display/crosshair_engine.hpp"

#include "core/text.hpp"
#include "platform/crosshair_overlay.hpp"

#include <chrono>
#include <optional>
#include <fmt/format.h>
#include <future>
#include <system_error>

namespace zz::display {

// What the engine shares with its overlay thread.
struct CrosshairOverlayEngine::Shared {
    // Guards state and change. The atomics below are read without it, so that posting to the
    // window or checking the thread needs no lock.
    mutable std::mutex mutex;
    CrosshairStudioState state;
    std::uint64_t change = 0;        // counts the stored changes, under the mutex
    // 0 means no window. Together with had_window it separates a thread still making its window
    // (had_window false) from one whose window is already gone (had_window true).
    std::atomic<std::uintptr_t> window{0};
    std::atomic<bool> thread_running{false}; // set when a thread starts, cleared when it ends
    std::atomic<bool> had_window{false};     // the running thread made its window
    std::atomic<bool> closed{false};         // the shutdown closed the window for good
};

// A copy of what goes to disk with the number of its change. Both are taken under one lock, so the
// number orders the copies as the changes happened.
struct CrosshairOverlayEngine::Snapshot {
    PersistedCrosshairStore store;
    std::uint64_t change = 0;
};

namespace {

std::string open_failed_text(const std::string& error) {
    return "Fadenkreuz-Overlay konnte nicht geöffnet werden: " + error;
}

std::string save_failed_text(const std::string& error) {
    return "Fadenkreuz-Einstellungen konnten nicht gespeichert werden: " + error;
}

} // namespace

namespace {

// The English twin of a fixed status text; none for the others.
std::optional<std::string> crosshair_message_en(std::string_view message) {
    // Matching is by the exact German text, so a text and its branch here must change together;
    // the literal for the removed profile is the one delete_profile sets. Texts with a name or an
    // error in them, such as "Profil 'A' gespeichert.", match nothing and reach the reply as a
    // null status_message_en.
    if (message == kCrosshairReadyText) return "Screen overlay ready · 0 % game intrusion · 0 FPS cost";
    if (message == kCrosshairLiveText) return "External crosshair LIVE on the screen (0 % game intrusion)";
    if (message == kCrosshairHiddenText) return "Crosshair hidden · 0 % CPU";
    if (message == kCrosshairGameOverText) return "Game ended — auto crosshair hidden.";
    if (message == "Profil entfernt.") return "Profile removed.";
    return std::nullopt;
}

} // namespace

void to_json(Json& j, const CrosshairStudioStatus& s) {
    j = Json{{"enabled", s.enabled},
             {"config", s.config},
             {"active_profile_id", json::nullable(s.active_profile_id)},
             {"profiles", Json::array()},
             {"monitors", Json::array()},
             {"auto_show_in_game", s.auto_show_in_game},
             {"auto_switched_for_game", json::nullable(s.auto_switched_for_game)},
             {"hotkey_label", s.hotkey_label},
             {"status_message", s.status_message},
             {"status_message_en", json::nullable(crosshair_message_en(s.status_message))}};
    for (const auto& p : s.profiles)
        j["profiles"].push_back(p);
    for (const auto& m : s.monitors)
        j["monitors"].push_back(m);
}

CrosshairOverlayEngine::CrosshairOverlayEngine()
    : CrosshairOverlayEngine(std::make_shared<CrosshairStore>(crosshair_studio_path())) {}

// Only the live config is sanitised here; a profile's config is sanitised when the profile is
// selected or shown for a game. No thread is started, and enabled keeps its default of false,
// since the store does not hold it.
CrosshairOverlayEngine::CrosshairOverlayEngine(std::shared_ptr<CrosshairStore> store)
    : shared_(std::make_shared<Shared>()), store_(std::move(store)) {
    auto stored = store_->load();
    auto& st = shared_->state;
    st.config = sanitize_crosshair_config(stored.config);
    st.profiles = std::move(stored.profiles);
    st.active_profile_id = std::move(stored.active_profile_id);
    st.auto_show_in_game = stored.auto_show_in_game;
}

CrosshairOverlayEngine::~CrosshairOverlayEngine() {
    // Set before the wait, so that ensure_overlay_thread cannot start a new thread while the old
    // one is being collected.
    shared_->closed.store(true);
    // A thread that does not end within two seconds is left to the process's end.
    if (wait_for_overlay_end(std::chrono::seconds(2))) return;
    std::lock_guard lock(thread_mutex_);
    // Destroying a joinable std::thread ends the process through std::terminate, so a thread that
    // is still running has to be detached. It captured the shared record rather than the engine,
    // which is why it may run on.
    if (thread_.joinable()) thread_.detach();
}

// Holds thread_mutex_ for the whole wait, which keeps ensure_overlay_thread from replacing the
// thread meanwhile. Do not call it with the shared mutex held: the overlay's hooks take that mutex
// and could then not finish. Without a thread to join it returns true at once, so a second call
// after a successful one is harmless.
bool CrosshairOverlayEngine::wait_for_overlay_end(std::chrono::milliseconds wait) {
    std::lock_guard lock(thread_mutex_);
    if (!thread_.joinable()) return true;
    // The window may still be on its way: close it once it is there.
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (shared_->thread_running.load() && std::chrono::steady_clock::now() < give_up) {
        if (const auto w = shared_->window.load()) platform::post_crosshair_close(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (shared_->thread_running.load()) return false;
    thread_.join();
    return true;
}

CrosshairStudioStatus CrosshairOverlayEngine::status() const {
    CrosshairStudioStatus s;
    // The displays are listed before the lock is taken, so the query does not hold up the
    // overlay's hooks or other callers.
    s.monitors = list_crosshair_displays();
    std::lock_guard lock(shared_->mutex);
    const auto& st = shared_->state;
    s.enabled = st.enabled;
    s.config = st.config;
    s.active_profile_id = st.active_profile_id;
    s.profiles = st.profiles;
    s.auto_show_in_game = st.auto_show_in_game;
    s.auto_switched_for_game = st.auto_switched_for_game;
    s.status_message = st.status_message;
    return s;
}

// The lock is given up before set_enabled, which takes the same mutex; that mutex is not
// recursive.
CrosshairStudioStatus CrosshairOverlayEngine::toggle() {
    bool enabled = false;
    {
        std::lock_guard lock(shared_->mutex);
        enabled = shared_->state.enabled;
    }
    return set_enabled(!enabled);
}

Result<void> toggle_crosshair(CrosshairOverlayEngine& engine) {
    const bool was_shown = engine.status().enabled;
    const auto now = engine.toggle();
    // Only an attempt to show can fail. From hidden, a result that is still hidden means the
    // overlay did not start, and the status text holds the reason; from shown, hidden is the
    // wanted result.
    if (!was_shown && !now.enabled) return fail(now.status_message);
    return {};
}

// Sets the live text first and lets show_if_enabled take it back: if the overlay cannot start,
// enabled returns to false and the text becomes the error. Nothing is saved, as the on/off state
// is not part of the store.
CrosshairStudioStatus CrosshairOverlayEngine::set_enabled(bool on) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.enabled = on;
        shared_->state.status_message = std::string(on ? kCrosshairLiveText : kCrosshairHiddenText);
    }
    if (on) show_if_enabled(true);
    request_redraw();
    return status();
}

// The caller must hold the shared mutex. The count is raised before it is copied, so the first
// change carries number 1, above the store's initial 0.
CrosshairOverlayEngine::Snapshot CrosshairOverlayEngine::snapshot_locked() {
    const auto& st = shared_->state;
    return {{st.active_profile_id, st.auto_show_in_game, st.config, st.profiles}, ++shared_->change};
}

void CrosshairOverlayEngine::save(const Snapshot& snapshot) {
    // Written outside the studio's lock; the change number keeps an earlier state
    // from replacing a later one.
    if (auto saved = store_->save(snapshot.store, snapshot.change); !saved) {
        // The change stays in force in memory; only the message tells of the failed write. The
        // caller's closing status() picks it up, unless a failed overlay start has replaced it by
        // then.
        std::lock_guard lock(shared_->mutex);
        shared_->state.status_message = save_failed_text(saved.error());
    }
}

// Must be called without the shared mutex, which it locks itself when the start fails. The flag is
// the caller's reading from inside its own lock.
void CrosshairOverlayEngine::show_if_enabled(bool enabled) {
    if (!enabled) return;
    if (auto started = ensure_overlay_thread(); !started) {
        std::lock_guard lock(shared_->mutex);
        shared_->state.enabled = false;
        shared_->state.status_message = open_failed_text(started.error());
        return;
    }
    request_redraw();
}

CrosshairStudioStatus CrosshairOverlayEngine::update_config(const CrosshairConfig& config) {
    const auto clean = sanitize_crosshair_config(config);
    Snapshot snapshot;
    bool enabled = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.config = clean;
        snapshot = snapshot_locked();
        enabled = shared_->state.enabled;
    }
    save(snapshot);
    show_if_enabled(enabled);
    return status();
}

CrosshairStudioStatus CrosshairOverlayEngine::save_profile(CrosshairProfile profile) {
    // The id is cleaned before the lookup, so ids that become equal by cleaning address the same
    // profile. An id with nothing left becomes "xhair_custom", and a second such profile replaces
    // the first.
    profile.id = sanitize_profile_name(profile.id, "xhair_custom");
    profile.name = sanitize_profile_name(profile.name, "Custom Crosshair");
    profile.game_label = sanitize_profile_name(profile.game_label, "");
    profile.config = sanitize_crosshair_config(profile.config);
    Snapshot snapshot;
    bool enabled = false;
    {
        std::lock_guard lock(shared_->mutex);
        auto& st = shared_->state;
        const auto it = std::find_if(st.profiles.begin(), st.profiles.end(),
                                     [&](const CrosshairProfile& p) { return p.id == profile.id; });
        if (it != st.profiles.end())
            *it = profile;
        else
            st.profiles.push_back(profile);
        st.active_profile_id = profile.id;
        st.config = profile.config;
        st.status_message = fmt::format("Profil '{}' gespeichert.", profile.name);
        snapshot = snapshot_locked();
        enabled = st.enabled;
    }
    save(snapshot);
    show_if_enabled(enabled);
    return status();
}

CrosshairStudioStatus CrosshairOverlayEngine::select_profile(const std::string& id) {
    // Stays empty when the id is unknown. Then neither the state nor the change number moves and
    // nothing is written.
    std::optional<Snapshot> snapshot;
    bool enabled = false;
    {
        std::lock_guard lock(shared_->mutex);
        auto& st = shared_->state;
        const auto it =
            std::find_if(st.profiles.begin(), st.profiles.end(), [&](const CrosshairProfile& p) { return p.id == id; });
        if (it != st.profiles.end()) {
            st.active_profile_id = it->id;
            st.config = sanitize_crosshair_config(it->config);
            st.status_message = fmt::format("Profil '{}' geladen.", it->name);
            snapshot = snapshot_locked();
        }
        enabled = st.enabled;
    }
    if (snapshot) save(*snapshot);
    show_if_enabled(enabled);
    return status();
}

CrosshairStudioStatus CrosshairOverlayEngine::delete_profile(const std::string& id) {
    Snapshot snapshot;
    {
        std::lock_guard lock(shared_->mutex);
        auto& st = shared_->state;
        std::erase_if(st.profiles, [&](const CrosshairProfile& p) { return p.id == id; });
        // Only the link to the profile is dropped. The live config stays as it was, so a crosshair
        // on the screen does not change when its profile is deleted.
        if (st.active_profile_id == id) st.active_profile_id.reset();
        st.status_message = "Profil entfernt.";
        snapshot = snapshot_locked();
    }
    save(snapshot);
    return status();
}

CrosshairStudioStatus CrosshairOverlayEngine::set_auto_show(bool on) {
    Snapshot snapshot;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.auto_show_in_game = on;
        snapshot = snapshot_locked();
    }
    save(snapshot);
    return status();
}

bool CrosshairOverlayEngine::auto_show_in_game() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.auto_show_in_game;
}

std::optional<std::string> CrosshairOverlayEngine::shown_for_game() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.auto_switched_for_game;
}

void CrosshairOverlayEngine::show_for_game(const std::string& exe) {
    const auto key = text::ascii_lower(text::trim_unicode_space(exe));
    {
        std::lock_guard lock(shared_->mutex);
        auto& st = shared_->state;
        if (!st.auto_show_in_game) return;
        // A repeated call for the game already recorded ends here, so a crosshair the user hid
        // during that game is not switched on again.
        if (st.auto_switched_for_game && text::iequals_ascii(*st.auto_switched_for_game, key)) return;
        auto chosen = std::find_if(st.profiles.begin(), st.profiles.end(), [&](const CrosshairProfile& p) {
            return p.game_exe && text::iequals_ascii(*p.game_exe, key);
        });
        // The "*" profile is looked for only after the whole list was searched for the game's own
        // one, so a "*" entry standing earlier in the list does not win.
        if (chosen == st.profiles.end())
            chosen = std::find_if(st.profiles.begin(), st.profiles.end(),
                                  [](const CrosshairProfile& p) { return p.game_exe == "*"; });
        if (chosen == st.profiles.end()) return;
        const auto profile = *chosen;
        st.active_profile_id = profile.id;
        st.config = sanitize_crosshair_config(profile.config);
        st.enabled = true;
        // Marks the crosshair as shown by the watcher, which hide_after_game depends on. The
        // switch takes no snapshot, so it reaches the disk only with a later change that is saved.
        st.auto_switched_for_game = exe;
        st.status_message = fmt::format("Fadenkreuz '{}' für {} eingeblendet.", profile.name, exe);
    }
    show_if_enabled(true);
}

void CrosshairOverlayEngine::hide_after_game() {
    {
        std::lock_guard lock(shared_->mutex);
        auto& st = shared_->state;
        // A crosshair switched on by hand, with no game recorded, is left alone. After a recorded
        // game only the showing ends: its profile remains active and its config remains the live
        // one.
        if (!st.auto_switched_for_game) return;
        st.auto_switched_for_game.reset();
        st.enabled = false;
        st.status_message = std::string(kCrosshairGameOverText);
    }
    request_redraw();
}

bool CrosshairOverlayEngine::close_for_shutdown(std::chrono::milliseconds wait) {
    {
        std::lock_guard lock(shared_->mutex);
        // With enabled false the picture hook returns no picture, so a redraw still under way does
        // not bring the crosshair back before the window closes.
        shared_->state.enabled = false;
    }
    shared_->closed.store(true);
    if (const auto w = shared_->window.load()) platform::post_crosshair_close(w);
    return wait_for_overlay_end(wait);
}

Result<void> CrosshairOverlayEngine::ensure_overlay_thread() {
    if (shared_->closed.load()) return fail(std::string("Das Programm wird beendet."));
    // A thread whose window is gone is on its way out and is started anew.
    auto ending = [&] { return shared_->had_window.load() && shared_->window.load() == 0; };
    // The quick way out for the usual case of a live thread, without thread_mutex_. The same test
    // is repeated under the lock, because another caller may have started a thread in between.
    if (shared_->thread_running.load() && !ending()) return {};
    std::lock_guard lock(thread_mutex_);
    // Looked at again under the lock the shutdown waits on: no window after it.
    if (shared_->closed.load()) return fail(std::string("Das Programm wird beendet."));
    if (shared_->thread_running.load() && !ending()) return {};
    // A thread that ended (its window closed or never made) is collected first.
    if (thread_.joinable()) thread_.join();
    // Cleared before thread_running is set. In the other order a caller without the lock could see
    // a running thread with the old had_window and no window, and take the new thread for an
    // ending one.
    shared_->had_window.store(false);
    shared_->thread_running.store(true);

    // Shared with the thread because the wait below may give up after 800 ms; the thread must
    // still have a promise to fulfil after this function has returned.
    auto reported = std::make_shared<std::promise<Result<std::uintptr_t>>>();
    auto window_made = reported->get_future();
    auto shared = shared_;
    platform::CrosshairOverlayHooks hooks;
    hooks.picture = [shared]() -> std::optional<platform::CrosshairOverlayPicture> {
        CrosshairConfig config;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->state.enabled) return std::nullopt;
            // Only the config is copied under the lock. Listing the displays and rendering follow
            // without it, so callers of the engine do not wait for a drawing.
            config = shared->state.config;
        }
        const auto displays = list_crosshair_displays();
        const auto& target = choose_crosshair_display(displays, config.target_monitor);
        const auto at = crosshair_window_position(target, config);
        return platform::CrosshairOverlayPicture{at.x, at.y, render_crosshair_pixels(config).bgra};
    };
    hooks.present_failed = [shared](const std::string& error) {
        std::lock_guard lock(shared->mutex);
        shared->state.status_message = "Fadenkreuz konnte nicht gezeichnet werden und ist ausgeblendet: " + error;
    };
    try {
        thread_ = std::thread([shared, reported, hooks] {
            platform::run_crosshair_overlay_window(
                shared->window,
                [&](Result<std::uintptr_t> made) {
                    // A window that could not be made leaves no running thread behind,
                    // so that the next enable tries again.
                    if (!made) shared->thread_running.store(false);
                    else shared->had_window.store(true);
                    // Reported after the flags are set, so a caller woken by a failure already
                    // finds thread_running false and can try again.
                    reported->set_value(std::move(made));
                },
                hooks);
            shared->thread_running.store(false);
        });
    } catch (const std::system_error& e) {
        // Without this, later calls would find a running thread that does not exist and report
        // success.
        shared_->thread_running.store(false);
        return fail(std::string(e.what()));
    }
    // A window that takes longer than 800 ms counts as started, and its later failure is not
    // returned to this caller. After a reported failure thread_ stays joinable until the next
    // start or the shutdown joins it.
    if (window_made.wait_for(std::chrono::milliseconds(800)) == std::future_status::ready)
        if (auto made = window_made.get(); !made) return fail(made.error());
    return {};
}

void CrosshairOverlayEngine::request_redraw() const {
    // Carries no state, just the handle; the picture hook reads the current record on its own.
    // Without a window the request is dropped.
    if (const auto w = shared_->window.load()) platform::post_crosshair_redraw(w);
}

std::uintptr_t CrosshairOverlayEngine::window() const {
    return shared_->window.load();
}

} // namespace zz::display
