#pragma once
// The game watcher: which running executables are games, and its engine (the
// trigger configuration and status note behind one mutex, with the running and
// benchmark-pause flags beside it).
#include "games/ingame_hints.hpp"
#include "games/studio_links.hpp"
#include "platform/process_list.hpp"
#include "shell/types.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zz::optimizer {
struct LiveMonitorSnapshot;
class OptimizerEngine;
class WatchdogManager;
class LiveMonitorHandle;
class GpuHardwareBoostEngine;
} // namespace zz::optimizer

namespace zz::shell {
struct SettingsState;
}

namespace zz::games {

inline constexpr std::string_view kNoteWaiting = "Bereit · Wartet auf Spielstart (0 % Injection).";
inline constexpr std::string_view kNotePaused = "Auto-Game-Trigger pausiert (manuell per 1-Klick steuerbar).";

inline constexpr std::string_view kNoteRolledBack =
    "Spiel beendet — Auto-Rollback abgeschlossen. Bereit für nächstes Spiel.";

// The English twin of one of the notes above.
std::string note_en(std::string_view note);

// The background apps the watcher keeps off the game's processors while it runs.
inline constexpr std::array<std::string_view, 12> kBackgroundOffloadApps = {
    "chrome.exe",        "msedge.exe",  "firefox.exe",      "opera.exe",
    "opera_gx.exe",      "brave.exe",   "steamwebhelper.exe", "epicwebhelper.exe",
    "spotify.exe",       "onedrive.exe", "searchindexer.exe", "tiworker.exe"};

inline constexpr auto kWatcherInterval = std::chrono::seconds(2);
inline constexpr auto kOffloadInterval = std::chrono::seconds(12);

// The grace limit in whole seconds: the configured value within 2 ... 30.
std::uint64_t grace_limit_secs(std::uint64_t configured);

struct GameWatcherState {
    std::string status_note;
    std::string status_note_en; // the twin of a note that is none of the fixed ones
    GameSession session;
    std::optional<std::uint32_t> session_pid;
    std::optional<std::string> active_game_name;
    std::optional<std::uint32_t> active_game_pid;
    // Tells the followed game from a later process that got the same id.
    std::optional<platform::ProcessIdentity> active_game_identity;
    shell::AutoGameTriggerConfig config;
    std::uint32_t sessions_triggered = 0;
    bool auto_boosted = false;
    bool clarity_applied = false;
    // Seconds left before the rollback while a followed game is gone; for the page.
    std::optional<std::uint64_t> grace_remaining_secs;
};

struct GameWatcherStatus {
    bool enabled = false;
    bool auto_apply_display_clarity = false;
    std::optional<std::string> active_game_name;
    std::optional<std::uint32_t> active_game_pid;
    bool auto_boosted = false;
    std::uint32_t sessions_triggered = 0;
    std::string status_note;
    std::vector<SessionHint> session_hints;
    std::optional<std::string> session_hints_game;
    std::optional<std::uint64_t> grace_remaining_secs;
    std::string status_note_en;
};
void to_json(Json& j, const GameWatcherStatus& s);

// What one pass of the watcher works with.
struct WatcherServices {
    std::shared_ptr<optimizer::OptimizerEngine> optimizer;
    std::shared_ptr<optimizer::WatchdogManager> watchdog;
    std::shared_ptr<optimizer::LiveMonitorHandle> monitor;
    std::shared_ptr<optimizer::GpuHardwareBoostEngine> gpu; // may be empty
    std::shared_ptr<shell::SettingsState> settings;
    StudioLinks studios;
    // The turbo's wait before its second snapshot.
    std::chrono::milliseconds turbo_settle{180};
};

class GameWatcherEngine {
  public:
    static constexpr std::string_view kStateKey = "watcher";

    explicit GameWatcherEngine(shell::AutoGameTriggerConfig config);
    ~GameWatcherEngine();
    GameWatcherEngine(const GameWatcherEngine&) = delete;
    GameWatcherEngine& operator=(const GameWatcherEngine&) = delete;

    // Stores the trigger; the note follows it unless a game is active.
    GameWatcherStatus set_config(const shell::AutoGameTriggerConfig& config);
    GameWatcherStatus status() const;
    shell::AutoGameTriggerConfig config() const;
    std::string status_note() const;

    // Starts the worker ("game-watcher"), one pass every 2 s until stop().
    // The error when its thread cannot be made; the desktop start-up stops on it.
    Result<void> start(WatcherServices services);
    // Clears the running flag, wakes the worker and waits until it has ended: once
    // this returns no pass runs any more (a pass under way finishes first).
    void stop();

    std::atomic<bool> running{true};
    std::atomic<bool> benchmark_paused{false};

    // The state; the lock is held only for short reads and writes.
    mutable std::mutex mutex;
    GameWatcherState state;

  private:
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::mutex join_mutex_; // a second stop waits for the first one's join
    std::thread worker_;
};

using SettingsSaver = std::function<Result<void>(const shell::AppSettings&)>;

// Command update_game_watcher_config: the trigger goes into the settings, the file
// and the watcher; when the file cannot be written, memory keeps the former trigger
// too, so all three still agree.
Result<GameWatcherStatus> update_game_watcher_config(shell::SettingsState& settings, GameWatcherEngine& watcher,
                                                     const shell::AutoGameTriggerConfig& config,
                                                     const SettingsSaver& save);

// The worker's own values and one pass of its loop, callable without the thread.
class GameWatcherPass {
  public:
    using Clock = std::chrono::steady_clock;
    GameWatcherPass(GameWatcherEngine& engine, WatcherServices services, Clock::time_point now);
    ~GameWatcherPass();
    void run(Clock::time_point now);

  private:
    void game_alive(const shell::AutoGameTriggerConfig& config, Clock::time_point now);
    void offload_pass();
    void game_found(std::uint32_t pid, const std::string& name, const optimizer::LiveMonitorSnapshot& snapshot,
                    const shell::AutoGameTriggerConfig& config);
    void retarget_turbo(std::uint32_t pid);
    void no_game(const shell::AutoGameTriggerConfig& config, Clock::time_point now);
    void sample();
    void clear_grace();

    GameWatcherEngine& engine_;
    WatcherServices services_;
    std::string gpu_name_;
    Clock::time_point offload_timer_;
    std::optional<Clock::time_point> grace_timer_;
    TelemetrySampler sampler_;
};

} // namespace zz::games
