#pragma once
// The game watcher: which running executables are games, and its engine (the
// trigger configuration and status note behind one mutex, with the running and
// benchmark-pause flags beside it).
#include "shell/types.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zz::games {

// The name, trimmed of white space and with ASCII letters folded to lower case, is
// one of the known game executables.
bool is_known_game_exe(std::string_view name);

inline constexpr std::string_view kNoteWaiting = "Bereit · Wartet auf Spielstart (0 % Injection).";
inline constexpr std::string_view kNotePaused = "Auto-Game-Trigger pausiert (manuell per 1-Klick steuerbar).";

class GameWatcherEngine {
  public:
    static constexpr std::string_view kStateKey = "watcher";

    explicit GameWatcherEngine(shell::AutoGameTriggerConfig config);

    // Stores the trigger; the note follows it unless a game is active.
    void set_config(const shell::AutoGameTriggerConfig& config);
    shell::AutoGameTriggerConfig config() const;
    std::string status_note() const;

    std::atomic<bool> running{true};
    std::atomic<bool> benchmark_paused{false};

  private:
    mutable std::mutex mutex_;
    shell::AutoGameTriggerConfig config_;
    std::optional<std::string> active_game_;
    std::string status_note_;
};

} // namespace zz::games
