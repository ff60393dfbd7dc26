/*
 * Registers the commands through which callers reach the game features: installed games, covers,
 * the game watcher and game configs. Each handler passes its arguments on to the function that
 * does the work and turns the result into JSON or a failure. Scans, cover look-ups and the
 * settings update run on the pool, while the watcher's status and pause and the applying or
 * restoring of a config run on the UI thread.
 */
#include "games/commands.hpp"

#include "games/cover_art.hpp"
#include "games/game_configs.hpp"
#include "games/game_library.hpp"
#include "games/game_watcher.hpp"
#include "shell/settings.hpp"

namespace zz::games {
namespace {

// Shared by apply and restore: both answer with a list of config entries, and an error is passed
// on unchanged.
shell::CommandReply profile_list_reply(Result<std::vector<GameConfigEntry>> list) {
    if (!list) return fail(list.error());
    return Json(*list);
}

} // namespace

using shell::arg;
using shell::CommandThread;
using shell::state;

// The bindings after a handler fill its parameters in order, so the two must be changed together.
// The command names and argument keys are what callers send.
void register_commands(shell::CommandTable& table) {
    table.add("get_installed_games", CommandThread::Pool,
              []() -> shell::CommandReply { return Json(scan_installed_games()); });
    table.add(
        "get_steam_game_covers", CommandThread::Pool,
        [](std::vector<std::uint32_t> app_ids) -> shell::CommandReply { return steam_cover_map(app_ids); },
        arg<std::vector<std::uint32_t>>("appIds"));
    table.add(
        "get_epic_game_covers", CommandThread::Pool,
        [](std::vector<EpicCatalogId> ids) -> shell::CommandReply {
            // Client and services are made anew for each call, but the cache lives as long as the
            // process, so a cover found once is not downloaded again while it stays there.
            return epic_cover_map(ids, CoverClient{}, EpicServices{}, epic_cover_cache());
        },
        arg<std::vector<EpicCatalogId>>("catalogIds"));
    table.add(
        "get_publisher_game_covers", CommandThread::Pool,
        [](std::vector<std::string> names) -> shell::CommandReply {
            // Names that match no table row are dropped before any download and are simply absent
            // from the reply.
            return publisher_cover_map(publisher_cover_requests(names), CoverClient{});
        },
        arg<std::vector<std::string>>("gameNames"));

    table.add(
        "get_game_watcher_status", CommandThread::Ui,
        [](const std::shared_ptr<GameWatcherEngine>& watcher) -> shell::CommandReply {
            return Json(watcher->status());
        },
        state<GameWatcherEngine>());
    table.add(
        "set_game_watcher_benchmark_pause", CommandThread::Ui,
        [](bool paused, const std::shared_ptr<GameWatcherEngine>& watcher) -> shell::CommandReply {
            // The old value is not used. The flag lives in the engine and this handler writes
            // nothing to the settings.
            watcher->benchmark_paused.exchange(paused);
            return Json(nullptr);
        },
        arg<bool>("paused"), state<GameWatcherEngine>());
    table.add(
        "update_game_watcher_config", CommandThread::Pool,
        [](shell::AutoGameTriggerConfig config, const std::shared_ptr<shell::SettingsState>& settings,
           const std::shared_ptr<GameWatcherEngine>& watcher) -> shell::CommandReply {
            // Saving is handed in as a function, so the update itself does not depend on where
            // settings are stored.
            auto status = update_game_watcher_config(
                *settings, *watcher, config, [](const shell::AppSettings& s) { return shell::save_settings(s); });
            if (!status) return fail(status.error());
            return Json(*status);
        },
        arg<shell::AutoGameTriggerConfig>("config"), state<shell::SettingsState>(), state<GameWatcherEngine>());

    table.add("get_game_configs", CommandThread::Pool,
              []() -> shell::CommandReply { return Json(scan_game_configs()); });
    table.add(
        "apply_game_config", CommandThread::Ui,
        [](std::string game_id) -> shell::CommandReply {
            return profile_list_reply(
                apply_game_config(game_id, current_game_config_roots(), game_config_backups_dir()));
        },
        arg<std::string>("gameId"));
    table.add(
        "restore_game_config", CommandThread::Ui,
        [](std::string game_id) -> shell::CommandReply {
            // Uses the same roots and backup folder as apply_game_config, so that both work on the
            // same files.
            return profile_list_reply(
                restore_game_config(game_id, current_game_config_roots(), game_config_backups_dir()));
        },
        arg<std::string>("gameId"));
}

} // namespace zz::games
