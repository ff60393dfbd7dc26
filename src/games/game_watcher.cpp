#include "games/game_watcher.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace zz::games {
namespace {

constexpr std::array<std::string_view, 96> kKnownGameExecutables = {"cs2.exe",
                                                                    "csgo.exe",
                                                                    "valorant-win64-shipping.exe",
                                                                    "fortniteclient-win64-shipping.exe",
                                                                    "cod.exe",
                                                                    "modernwarfare.exe",
                                                                    "warzone.exe",
                                                                    "r5apex.exe",
                                                                    "r5apex_dx12.exe",
                                                                    "overwatch.exe",
                                                                    "rainbowsix.exe",
                                                                    "rainbowsix_vulkan.exe",
                                                                    "rainbowsix_dx12.exe",
                                                                    "league of legends.exe",
                                                                    "dota2.exe",
                                                                    "rocketleague.exe",
                                                                    "rustclient.exe",
                                                                    "escapefromtarkov.exe",
                                                                    "tslgame.exe",
                                                                    "pubg.exe",
                                                                    "bf2042.exe",
                                                                    "bfv.exe",
                                                                    "bf1.exe",
                                                                    "gta5.exe",
                                                                    "gta5_enhanced.exe",
                                                                    "fivem_gtaprocess.exe",
                                                                    "rdr2.exe",
                                                                    "cyberpunk2077.exe",
                                                                    "eldenring.exe",
                                                                    "minecraft.exe",
                                                                    "minecraft.windows.exe",
                                                                    "robloxplayerbeta.exe",
                                                                    "helldivers2.exe",
                                                                    "deadlock.exe",
                                                                    "marvel-win64-shipping.exe",
                                                                    "pathofexile2.exe",
                                                                    "pathofexile.exe",
                                                                    "pathofexilesteam.exe",
                                                                    "fc25.exe",
                                                                    "fc24.exe",
                                                                    "fc26.exe",
                                                                    "destiny2.exe",
                                                                    "warframe.x64.exe",
                                                                    "dayz_x64.exe",
                                                                    "huntgame.exe",
                                                                    "palworld-win64-shipping.exe",
                                                                    "wow.exe",
                                                                    "wowclassic.exe",
                                                                    "ffxiv_dx11.exe",
                                                                    "diablo iv.exe",
                                                                    "starcitizen.exe",
                                                                    "deltaforceclient-win64-shipping.exe",
                                                                    "discovery.exe",
                                                                    "thefinals.exe",
                                                                    "xdefiant.exe",
                                                                    "osu!.exe",
                                                                    "geometrydash.exe",
                                                                    "terraria.exe",
                                                                    "valheim.exe",
                                                                    "bg3.exe",
                                                                    "bg3_dx11.exe",
                                                                    "starfield.exe",
                                                                    "witcher3.exe",
                                                                    "skyrimse.exe",
                                                                    "fallout4.exe",
                                                                    "blackops6.exe",
                                                                    "halo_infinite.exe",
                                                                    "forzahorizon5.exe",
                                                                    "f1_24.exe",
                                                                    "f1_25.exe",
                                                                    "iracingsim64dx11.exe",
                                                                    "ac2-win64-shipping.exe",
                                                                    "acs.exe",
                                                                    "beamng.drive.x64.exe",
                                                                    "eurotrucks2.exe",
                                                                    "amtrucks.exe",
                                                                    "monsterhunterwilds.exe",
                                                                    "stalker2-win64-shipping.exe",
                                                                    "schedule i.exe",
                                                                    "repo.exe",
                                                                    "arc_raiders.exe",
                                                                    "arena_breakout_infinite.exe",
                                                                    "grayzonewarfare-win64-shipping.exe",
                                                                    "bodycam-win64-shipping.exe",
                                                                    "readyornot-win64-shipping.exe",
                                                                    "squadgame.exe",
                                                                    "hll-win64-shipping.exe",
                                                                    "deadbydaylight-win64-shipping.exe",
                                                                    "phasmophobia.exe",
                                                                    "lethal company.exe",
                                                                    "among us.exe",
                                                                    "fallguys_client_game.exe",
                                                                    "genshinimpact.exe",
                                                                    "starrail.exe",
                                                                    "zenlesszonezero.exe",
                                                                    "wuthering waves.exe"};

} // namespace

bool is_known_game_exe(std::string_view name) {
    const auto key = text::ascii_lower(text::trim_unicode_space(name));
    return std::find(kKnownGameExecutables.begin(), kKnownGameExecutables.end(), key) !=
           kKnownGameExecutables.end();
}

GameWatcherEngine::GameWatcherEngine(shell::AutoGameTriggerConfig config) {
    set_config(config);
}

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
