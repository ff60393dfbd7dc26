#include "games/game_watcher.hpp"

namespace zz::games {

GameWatcherEngine::GameWatcherEngine(shell::AutoGameTriggerConfig config) { set_config(config); }

void GameWatcherEngine::set_config(const shell::AutoGameTriggerConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
    if (!config.enabled)
        status_note_ = kNotePaused;
    else if (!active_game_)
        status_note_ = kNoteWaiting;
}

shell::AutoGameTriggerConfig GameWatcherEngine::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::string GameWatcherEngine::status_note() const {
    std::lock_guard lock(mutex_);
    return status_note_;
}

} // namespace zz::games
