#include "games/commands.hpp"

#include "games/cover_art.hpp"
#include "games/game_configs.hpp"
#include "games/game_library.hpp"

namespace zz::games {
namespace {

shell::CommandReply profile_list_reply(Result<std::vector<GameConfigEntry>> list) {
    if (!list) return fail(list.error());
    return Json(*list);
}

} // namespace

using shell::arg;
using shell::CommandThread;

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
            return epic_cover_map(ids, CoverClient{}, EpicServices{}, epic_cover_cache());
        },
        arg<std::vector<EpicCatalogId>>("catalogIds"));
    table.add(
        "get_publisher_game_covers", CommandThread::Pool,
        [](std::vector<std::string> names) -> shell::CommandReply {
            return publisher_cover_map(publisher_cover_requests(names), CoverClient{});
        },
        arg<std::vector<std::string>>("gameNames"));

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
            return profile_list_reply(
                restore_game_config(game_id, current_game_config_roots(), game_config_backups_dir()));
        },
        arg<std::string>("gameId"));
}

} // namespace zz::games
