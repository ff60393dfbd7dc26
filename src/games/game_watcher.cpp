/*
 * Follows one running game at a time and ties system tuning to its life. A worker thread calls a
 * pass every two seconds. The pass either confirms that the followed process still runs, or
 * searches a fresh process snapshot and then applies the tuning for a game it found or counts down
 * to undoing it when there is none. The engine's state is shared with the callers of its status
 * and configuration methods, so it is read and written under the engine mutex in short blocks,
 * while process queries and tuning run outside that lock. The timers belong to the pass alone.
 */
#include "games/game_watcher.hpp"

#include "core/text.hpp"
#include "games/game_detection.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/process_guard.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/process.hpp"
#include "shell/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

namespace zz::games {
// Keeps a stored setting from making the rollback immediate or endlessly late: 0 becomes 2, 10
// stays 10 and 45 becomes 30.
std::uint64_t grace_limit_secs(std::uint64_t configured) {
    return std::clamp<std::uint64_t>(configured, 2, 30);
}

// Knows only the three fixed notes and gives an empty string for the rest. A note built at run
// time therefore has to bring its own English text in status_note_en, which status() prefers.
std::string note_en(std::string_view note) {
    if (note == kNoteWaiting) return "Ready · waiting for a game to start (0 % injection).";
    if (note == kNotePaused) return "Auto game trigger paused (one click still works by hand).";
    if (note == kNoteRolledBack) return "Game ended — auto rollback done. Ready for the next game.";
    return {};
}

// Absent optionals are written as null instead of being left out, so the reader finds the same
// keys in every reply.
void to_json(Json& j, const GameWatcherStatus& s) {
    j = Json{{"enabled", s.enabled},
             {"auto_apply_display_clarity", s.auto_apply_display_clarity},
             {"active_game_name", s.active_game_name ? Json(*s.active_game_name) : Json(nullptr)},
             {"active_game_pid", s.active_game_pid ? Json(*s.active_game_pid) : Json(nullptr)},
             {"auto_boosted", s.auto_boosted},
             {"sessions_triggered", s.sessions_triggered},
             {"status_note", s.status_note},
             {"session_hints", s.session_hints},
             {"session_hints_game", s.session_hints_game ? Json(*s.session_hints_game) : Json(nullptr)},
             {"grace_remaining_secs", s.grace_remaining_secs ? Json(*s.grace_remaining_secs) : Json(nullptr)},
             {"status_note_en", s.status_note_en}};
}

GameWatcherEngine::GameWatcherEngine(shell::AutoGameTriggerConfig config) {
    state.config = config;
    state.status_note = config.enabled ? kNoteWaiting : kNotePaused;
}

// The worker holds a reference to this engine, so it has to be joined before the members go away;
// destroying a joinable std::thread would also end the program.
GameWatcherEngine::~GameWatcherEngine() {
    stop();
}

GameWatcherStatus GameWatcherEngine::set_config(const shell::AutoGameTriggerConfig& config) {
    {
        std::lock_guard lock(mutex);
        state.config = config;
        // Switching the trigger off replaces the note even during a game. Switching it on during a
        // game leaves the note alone, so the text about the detected game survives.
        if (!config.enabled) {
            state.status_note = kNotePaused;
            state.status_note_en.clear();
        } else if (!state.active_game_name) {
            state.status_note = kNoteWaiting;
            state.status_note_en.clear();
        }
    }
    // status() takes the same non-recursive mutex, so the block above must have released it first.
    return status();
}

GameWatcherStatus GameWatcherEngine::status() const {
    std::lock_guard lock(mutex);
    // Positional initialisation: the order here must match the field order of GameWatcherStatus.
    // Two neighbours of the same type could be swapped without a compile error.
    return {state.config.enabled,     state.config.auto_apply_display_clarity,
            state.active_game_name,   state.active_game_pid,
            state.auto_boosted,       state.sessions_triggered,
            state.status_note,        state.session.hints,
            state.session.game_label, state.grace_remaining_secs,
            state.status_note_en.empty() ? note_en(state.status_note) : state.status_note_en};
}

shell::AutoGameTriggerConfig GameWatcherEngine::config() const {
    std::lock_guard lock(mutex);
    return state.config;
}

std::string GameWatcherEngine::status_note() const {
    std::lock_guard lock(mutex);
    return state.status_note;
}

Result<void> GameWatcherEngine::start(WatcherServices services) {
    // A second start while a worker exists succeeds without doing anything, and the services
    // passed to it are dropped.
    if (worker_.joinable()) return {};
    // The pass is built inside the thread, so the GPU name query in its constructor does not hold
    // up the caller. The lambda is mutable because the services are moved out of its capture.
    auto started = platform::start_thread([this, services = std::move(services)]() mutable {
        platform::set_current_thread_name("game-watcher");
        GameWatcherPass pass(*this, std::move(services), GameWatcherPass::Clock::now());
        while (running.load()) {
            {
                std::unique_lock lock(wake_mutex_);
                // The predicate makes stop() end the wait early and sends a spurious wake-up back
                // to waiting. Since the wait comes first, the first pass runs one interval after
                // the start.
                wake_.wait_for(lock, kWatcherInterval, [this] { return !running.load(); });
            }
            if (!running.load()) break;
            pass.run(GameWatcherPass::Clock::now());
        }
    });
    // worker_ is assigned only on success, so after a failure it stays non-joinable and start()
    // can be tried again.
    if (!started) return fail("Der Auto-Game-Trigger kann nicht gestartet werden: " + started.error());
    worker_ = std::move(*started);
    return {};
}

void GameWatcherEngine::stop() {
    {
        // The flag is atomic, yet it is cleared under the wait's mutex. Otherwise the notification
        // could fall between the worker's check of the flag and its going to sleep, and be lost
        // until the interval ends.
        std::lock_guard lock(wake_mutex_);
        running.store(false);
    }
    wake_.notify_all();
    std::lock_guard lock(join_mutex_);
    // Two threads must not join the same std::thread at once; the later caller waits for
    // join_mutex_ and then finds nothing to join. A call from the worker itself skips the join,
    // because a thread cannot wait for its own end.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

// Starting the offload timer at the construction time puts the first offload pass at least 12
// seconds later. The generic GPU name stays in use whenever the query below yields nothing.
GameWatcherPass::GameWatcherPass(GameWatcherEngine& engine, WatcherServices services, Clock::time_point now)
    : engine_(engine), services_(std::move(services)), gpu_name_("Grafikkarte"), offload_timer_(now) {
    if (services_.gpu)
        services_.gpu->locked([&](optimizer::GpuBoostState& gpu) {
            if (!gpu.nvml) return;
            std::array<char, 96> buffer{};
            if (gpu.nvml->device_get_name(buffer) != 0) return;
            // Without a terminator in the buffer, end is the buffer's end and all 96 bytes are
            // taken, so the read stays within the array.
            const auto end = std::find(buffer.begin(), buffer.end(), '\0');
            const auto name = text::sanitize_utf8(std::string_view(buffer.data(), end - buffer.begin()));
            if (!name.empty()) gpu_name_ = name;
        });
}

GameWatcherPass::~GameWatcherPass() {
    sampler_.close_query();
}

// Hands the engine mutex over together with the session instead of locking it here; the callers in
// this class have released it by then. Without a GPU engine or monitor, no telemetry is collected.
void GameWatcherPass::sample() {
    if (!services_.gpu || !services_.monitor) return;
    sample_game_telemetry(engine_.mutex, engine_.state.session_pid, engine_.state.session, sampler_,
                          *services_.gpu, gpu_name_, *services_.monitor);
}

// The timer is used by the pass alone and needs no lock; the remaining seconds are shared with
// status() and do.
void GameWatcherPass::clear_grace() {
    grace_timer_.reset();
    std::lock_guard lock(engine_.mutex);
    engine_.state.grace_remaining_secs.reset();
}

// Works on copies of the shared state, so a slow process query never blocks a status request.
// During a benchmark pause the whole pass is skipped, and an already running grace timer keeps its
// start time.
void GameWatcherPass::run(Clock::time_point now) {
    if (!engine_.running.load() || engine_.benchmark_paused.load()) return;
    shell::AutoGameTriggerConfig config;
    bool boosted = false;
    std::optional<std::uint32_t> pid;
    std::optional<platform::ProcessIdentity> identity;
    {
        std::lock_guard lock(engine_.mutex);
        config = engine_.state.config;
        boosted = engine_.state.auto_boosted;
        pid = engine_.state.active_game_pid;
        identity = engine_.state.active_game_identity;
    }
    const auto& studios = services_.studios;
    // The colour and crosshair automation can be on without the trigger, so the pass goes on if
    // one of the three is enabled.
    if (!config.enabled && !studios.colour_auto() && !studios.crosshair_auto()) return;

    // A game is followed by its id only while something was applied for it. Otherwise the search
    // below runs again on each pass.
    const bool tracked = boosted || studios.colour_game() || studios.crosshair_game();
    if (tracked && pid && *pid != 0) {
        // The followed game still runs only while its id names the process that was found.
        const auto live = platform::process_identity(*pid);
        // If no identity could be read when the game was found, a live process with that id is
        // accepted as the game.
        if (live && (!identity || *live == *identity)) {
            game_alive(config, now);
            return;
        }
    }

    const auto marks = services_.optimizer->process_marks();
    const auto snapshot = optimizer::take_live_snapshot(*services_.monitor, marks.suspended, marks.pinned_bg);
    const auto found =
        find_game_process(snapshot.processes, snapshot.foreground_fullscreen_detected,
                          snapshot.foreground_process_name);
    // This is also reached during the grace period: another game found then takes over the running
    // boost through retarget_turbo, without a rollback in between.
    if (found)
        game_found(found->first, found->second, snapshot, config);
    else
        no_game(config, now);
}

void GameWatcherPass::game_alive(const shell::AutoGameTriggerConfig& config, Clock::time_point now) {
    sample();
    clear_grace();
    // With passes about 2 seconds apart, the 12-second interval lets roughly every sixth pass do
    // the offload, which catches background apps started after the boost.
    if (config.enabled && now - offload_timer_ >= kOffloadInterval) {
        offload_pass();
        offload_timer_ = now;
    }
}

// Pins listed background apps to the offload mask and lowers their priority, all under the turbo
// lock, so the tables cannot change halfway. Both changes follow one pattern: the old value goes
// to the watchdog's journal, and the turbo table gets an entry only once the change succeeded.
void GameWatcherPass::offload_pass() {
    auto& wd = *services_.watchdog;
    services_.optimizer->locked([&](optimizer::TurboState& turbo) {
        // After the shutdown's gate nothing more is pinned or demoted.
        if (!turbo.active || turbo.shutting_down) return;
        const auto mask = turbo.bg_offload_mask;
        const auto processes = platform::list_processes();
        if (!processes) return;
        const optimizer::ProcessGuard guard(*processes, platform::current_process_id());
        for (const auto& p : *processes) {
            // On Windows, ids 0 and 4 belong to the idle process and the System process.
            if (p.pid <= 4) continue;
            const auto lower = text::ascii_lower(p.exe_name);
            if (std::ranges::find(kBackgroundOffloadApps, lower) == kBackgroundOffloadApps.end()) continue;
            // The identity goes into the journal with the old values, so that a later restore can
            // tell this process from another one that got the same id. Without it, nothing is
            // changed.
            const auto identity = platform::process_identity(p.pid);
            if (!identity) continue;
            // A process already in the table is skipped; pinning it again would record the offload
            // mask as its original one. A mask of 0 means there are no processors to move it to,
            // but the priority step below still runs.
            if (mask != 0 && !turbo.affinity_table.contains(p.pid)) {
                optimizer::SavedAffinityEntry entry{p.pid, p.exe_name, 0, mask, optimizer::kRoleBackgroundOffload};
                bool recorded = false;
                // The callback returns the result of the journal write, so the setter learns
                // whether the old mask was recorded. The recorded flag remembers this for the case
                // that the change itself fails.
                auto original = optimizer::set_process_affinity(p.pid, mask, [&](std::uint64_t before) {
                    entry.original_mask = before;
                    auto written = optimizer::watchdog_record_affinity(wd, entry, identity);
                    recorded = written.has_value();
                    return written;
                });
                // A failed change must not leave a journal entry behind, or a later restore would
                // undo something that never happened.
                if (original) {
                    entry.original_mask = *original;
                    turbo.affinity_table[p.pid] = entry;
                } else if (recorded) {
                    (void)optimizer::watchdog_forget_affinity(wd, p.pid);
                }
            }
            // Checked apart from the affinity, since one change may have succeeded without the
            // other. The process guard applies to this step only.
            if (!turbo.priority_table.contains(p.pid) && !guard.protects(p.pid)) {
                bool recorded = false;
                auto original = optimizer::demote_background_process(p.pid, [&](std::uint64_t before) {
                    auto written = optimizer::watchdog_record_priority(wd, p.pid,
                                                                       static_cast<std::uint32_t>(before), identity);
                    recorded = written.has_value();
                    return written;
                });
                if (original)
                    turbo.priority_table[p.pid] = *original;
                else if (recorded)
                    (void)optimizer::watchdog_forget_priority(wd, p.pid);
            }
        }
    });
}

void GameWatcherPass::game_found(std::uint32_t pid, const std::string& name,
                                 const optimizer::LiveMonitorSnapshot& snapshot,
                                 const shell::AutoGameTriggerConfig& config) {
    const auto finding = detect_game_on_igpu(snapshot.gpu_adapters_live, snapshot.processes, pid);
    {
        std::lock_guard lock(engine_.mutex);
        auto& st = engine_.state;
        // A new process id starts a new session, even for the same executable. Within one session
        // the hints are kept, and the last sample is dropped on a change so that no values of the
        // former game carry over.
        if (!st.session_pid || *st.session_pid != pid) {
            st.session = new_game_session(strip_exe_suffix(name));
            st.session_pid = pid;
            sampler_.last_sample.reset();
        }
        st.session.igpu_finding = finding;
        detect_game_incidents(st.session, gpu_name_);
    }
    sample();
    bool was_boosted = false;
    const auto identity = platform::process_identity(pid);
    {
        // Name, id and identity are replaced in one locked step, so a reader never sees the name
        // of one game with the id of another.
        std::lock_guard lock(engine_.mutex);
        auto& st = engine_.state;
        st.active_game_name = name;
        st.active_game_pid = pid;
        st.active_game_identity = identity;
        was_boosted = st.auto_boosted;
    }

    const auto& studios = services_.studios;
    bool colour_applied = false;
    if (studios.colour_auto() && studios.apply_colour_profile_for) colour_applied = studios.apply_colour_profile_for(name);
    if (studios.switch_eq_profile) studios.switch_eq_profile(name);
    if (studios.crosshair_auto() && studios.show_crosshair_for) {
        // game_found can run again for the same game, so the crosshair is shown only when it
        // belongs to a different one; letter case is ignored.
        const auto shown = studios.crosshair_game();
        if (!shown || !text::iequals_ascii(*shown, name)) studios.show_crosshair_for(name);
    }

    // Moves a turbo that is already active to this game. If none is active this does nothing, and
    // the boost below receives the id as its target instead.
    retarget_turbo(pid);

    if (config.enabled && !was_boosted) {
        shell::AppSettings settings;
        {
            std::lock_guard lock(services_.settings->mutex);
            // Copied under the settings lock and used after it, because applying the boost
            // includes a settling wait.
            settings = services_.settings->settings;
        }
        if (!services_.optimizer->status().active) {
            auto boost = settings.boost_config;
            boost.target_game_pid = pid;
            (void)optimizer::apply_turbo_boost(*services_.optimizer, boost, *services_.monitor, *services_.watchdog,
                                               services_.turbo_settle);
        }
        bool clarity = false;
        // A colour profile applied for this game takes precedence, so display clarity does not
        // write over it.
        if (config.auto_apply_display_clarity && !colour_applied && studios.apply_display_clarity) {
            auto dc = settings.display_clarity;
            dc.enabled = true;
            // A lift close to zero would have hardly any visible effect: 0.0 becomes 0.35, while
            // 0.2 stays as configured.
            if (dc.shadow_lift < 0.05f) dc.shadow_lift = 0.35f;
            // Only what reached a monitor is put back after the game.
            clarity = studios.apply_display_clarity(dc);
        }
        std::lock_guard lock(engine_.mutex);
        auto& st = engine_.state;
        // From here on, later passes follow the game by its id, a further game_found does not
        // boost again, and no_game knows that there is something to roll back.
        st.auto_boosted = true;
        st.clarity_applied = clarity;
        ++st.sessions_triggered;
        st.status_note = fmt::format("{} erkannt, Optimierungen{} eingeschaltet.", name,
                                     colour_applied ? " und Farbprofil" : "");
        // This text contains the game's name, so note_en could not supply it from the German note.
        st.status_note_en = fmt::format("{} detected, optimisations{} switched on.", name,
                                        colour_applied ? " and colour profile" : "");
    }
    clear_grace();
}

// Takes the snapshot and CPU profile without holding the turbo lock, then makes the whole change
// in one locked step. The former game is restored first, then old entries of the new game are
// undone, and only then is the new game tuned.
void GameWatcherPass::retarget_turbo(std::uint32_t pid) {
    auto& opt = *services_.optimizer;
    auto& wd = *services_.watchdog;
    const bool needed = opt.locked(
        [&](optimizer::TurboState& s) { return s.active && !s.shutting_down && s.tuned_game_pid != pid; });
    if (!needed) return;
    const auto marks = opt.process_marks();
    const auto snapshot = optimizer::take_live_snapshot(*services_.monitor, marks.suspended, marks.pinned_bg);
    const auto profile = optimizer::cpu_profile();
    const auto game_mask = optimizer::cpu_mask(profile.recommended_game_logical_cpus);

    opt.locked([&](optimizer::TurboState& s) {
        // Checked a second time because the turbo may have ended or been retargeted while the
        // snapshot was taken.
        if (!s.active || s.shutting_down || s.tuned_game_pid == pid) return;
        // Whether pid still names the process the journal recorded for it.
        const auto same = [&](std::uint32_t p) {
            return optimizer::journal_process_matches(wd.journal(), p, platform::process_identity(p));
        };
        // The former game gets its own mask and priority back before the turbo
        // forgets them; what cannot be put back while it runs stays for the rollback.
        if (s.pinned_game_pid) {
            const auto former = *s.pinned_game_pid;
            s.pinned_game_pid.reset();
            if (const auto it = s.affinity_table.find(former); it != s.affinity_table.end() && former != pid) {
                const bool runs = same(former);
                // The order of the tests matters: a process that is gone or has no known mask is
                // only forgotten, and the mask is set only if the id still names the recorded
                // process. If setting it fails, the entry stays.
                if (!runs || it->second.original_mask == 0 ||
                    optimizer::set_process_affinity(former, it->second.original_mask)) {
                    s.affinity_table.erase(it);
                    (void)optimizer::watchdog_forget_affinity(wd, former);
                }
            }
        }
        // The game's priority is kept apart from the priority table. If it cannot be restored it
        // moves into that table, where the rollback finds it; emplace keeps an older entry, which
        // is closer to the true original.
        if (s.game_priority) {
            const auto [former, cls] = *s.game_priority;
            s.game_priority.reset();
            if (former != pid) {
                if (!same(former) || cls == 0 || optimizer::set_process_priority_class(former, cls))
                    (void)optimizer::watchdog_forget_priority(wd, former);
                else
                    s.priority_table.emplace(former, cls);
            } else {
                // Same process as before: the old class goes into the table so that the block for
                // pid further down restores it.
                s.priority_table.emplace(former, cls);
            }
        }
        // The new game may have been pinned earlier, for example as a background process. Its
        // original mask has to be back before the tuning, which would otherwise take the pinned
        // mask for the original.
        if (const auto it = s.affinity_table.find(pid); it != s.affinity_table.end()) {
            const auto original = it->second.original_mask;
            s.affinity_table.erase(it);
            if (original != 0) (void)optimizer::set_process_affinity(pid, original);
            (void)optimizer::watchdog_forget_affinity(wd, pid);
        }
        if (const auto it = s.priority_table.find(pid); it != s.priority_table.end()) {
            const auto cls = it->second;
            s.priority_table.erase(it);
            (void)optimizer::restore_process_priority(pid, cls);
            (void)optimizer::watchdog_forget_priority(wd, pid);
        }
        optimizer::apply_game_process_tuning(s, pid, snapshot.processes, profile, game_mask, wd);
    });
}

// The first pass without a game starts the timer, later ones count down, and the pass that reaches
// the limit undoes everything. A game that reappears before that clears the timer, so a short
// restart costs no rollback.
void GameWatcherPass::no_game(const shell::AutoGameTriggerConfig& config, Clock::time_point now) {
    bool boosted = false, clarity = false;
    {
        std::lock_guard lock(engine_.mutex);
        boosted = engine_.state.auto_boosted;
        clarity = engine_.state.clarity_applied;
    }
    const auto& studios = services_.studios;
    const bool colour = studios.colour_game().has_value();
    const bool crosshair = studios.crosshair_game().has_value();
    // Nothing was applied, so there is nothing to wait for and the game is forgotten at once.
    if (!boosted && !colour && !crosshair) {
        std::lock_guard lock(engine_.mutex);
        engine_.state.active_game_name.reset();
        engine_.state.active_game_pid.reset();
        engine_.state.active_game_identity.reset();
        return;
    }
    if (!grace_timer_) grace_timer_ = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *grace_timer_).count();
    const auto limit = grace_limit_secs(config.grace_period_secs);
    // With a limit of 10, the first pass shows 10 seconds left and one 4 seconds later shows 6; at
    // 10 elapsed seconds the code goes on to the rollback. The game's name and id stay in the
    // state meanwhile.
    if (static_cast<std::uint64_t>(elapsed) < limit) {
        std::lock_guard lock(engine_.mutex);
        engine_.state.grace_remaining_secs = limit - static_cast<std::uint64_t>(elapsed);
        return;
    }

    // Each part is undone only if it was applied: gamma only if the clarity setting reached a
    // monitor, colour and crosshair only if they belonged to a game when this pass began.
    if (boosted) {
        (void)optimizer::rollback_all_optimizations(*services_.optimizer, *services_.watchdog);
        if (clarity && studios.restore_original_gamma) studios.restore_original_gamma();
    }
    if (colour && studios.colour_restore_neutral) studios.colour_restore_neutral();
    if (studios.switch_eq_profile) studios.switch_eq_profile(std::nullopt);
    if (crosshair && studios.hide_auto_crosshair) studios.hide_auto_crosshair();
    {
        // Written after the undo steps, so the note does not announce a finished rollback while it
        // is still under way.
        std::lock_guard lock(engine_.mutex);
        auto& st = engine_.state;
        st.auto_boosted = false;
        st.active_game_name.reset();
        st.active_game_pid.reset();
        st.active_game_identity.reset();
        st.status_note = kNoteRolledBack;
        // An empty twin makes status() look up the fixed English text; otherwise the former game's
        // message would stay in the English view.
        st.status_note_en.clear();
    }
    clear_grace();
}

// Changes memory first, then the file, then the watcher. The watcher comes last so that it never
// runs with a trigger that could not be saved.
Result<GameWatcherStatus> update_game_watcher_config(shell::SettingsState& settings, GameWatcherEngine& watcher,
                                                     const shell::AutoGameTriggerConfig& config,
                                                     const SettingsSaver& save) {
    shell::AppSettings copy;
    shell::AutoGameTriggerConfig former;
    {
        std::lock_guard lock(settings.mutex);
        former = settings.settings.auto_game_trigger;
        settings.settings.auto_game_trigger = config;
        copy = settings.settings;
    }
    // Saves a copy without holding the settings lock, so slow disk access does not block other
    // users of the settings.
    if (auto saved = save(copy); !saved) {
        // The file still holds the former trigger, and so does the watcher: memory follows.
        std::lock_guard lock(settings.mutex);
        // Another call may have stored a different trigger during the save; the former one is put
        // back only if this call's value is still there.
        if (settings.settings.auto_game_trigger == config) settings.settings.auto_game_trigger = former;
        return std::unexpected(saved.error());
    }
    return watcher.set_config(config);
}

} // namespace zz::games
