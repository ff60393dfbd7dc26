#pragma once
// "settings.json" in the user data folder and the two settings commands.
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/types.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace zz::shell {

// The one live copy of the settings, shared by reference count.
struct SettingsState {
    static constexpr std::string_view kStateKey = "settingsState";
    std::mutex mutex;
    AppSettings settings;
};
using SharedSettings = std::shared_ptr<SettingsState>;

// "settings.json" in the user data folder, which it creates first (best effort).
std::filesystem::path settings_path();

// Never fails: a missing, unreadable or invalid file gives the defaults and is left
// as it is. The three automatic flags of display clarity are switched off again.
AppSettings load_settings();
AppSettings load_settings(const std::filesystem::path& file);
// Rewrites the file whole (pretty JSON, keys in declared order); a failed write
// leaves the previous file.
Result<void> save_settings(const AppSettings& settings);
Result<void> save_settings(const AppSettings& settings, const std::filesystem::path& file);

// The command get_app_settings: the current settings.
Json get_app_settings(SettingsState& state);

// Hands the new trigger to the game watcher.
using TriggerSink = std::function<void(const AutoGameTriggerConfig&)>;
// The command save_app_settings, its argument already read with read_app_settings:
// the game watcher first, then the live copy, then the file. Replies null, or the
// write's error (the live copy stays replaced).
Result<Json> save_app_settings(const AppSettings& settings, SettingsState& state, const TriggerSink& watcher,
                               const std::filesystem::path& file = settings_path());

} // namespace zz::shell
