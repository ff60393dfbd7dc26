/*
 * Picks the game out of a list of running processes, first by executable name and then by memory
 * use, and matches a process to the graphics adapter it renders on. Name lookups share in_table,
 * which normalises the name asked about but not the table entries. find_game_process makes three
 * passes, from the strongest evidence to the weakest, and a later pass runs only when the earlier
 * ones found nothing. The pid it returns can be handed to detect_game_on_igpu, which looks the
 * process up again in the list it receives. Nothing is kept between calls: the tables are constant
 * and the results are copies.
 */
#include "games/game_detection.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace zz::games {
namespace {

// Entries must be lower case with no space at either end, because in_table folds and trims only
// the name it is asked about. The size is part of the type: an extra entry without a larger number
// does not compile, while a number larger than the list leaves empty views at the end, which a
// blank name would then match.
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

constexpr std::array<std::string_view, 59> kNonGameProcesses = {"zizirurizudur.exe",
                                                                "kst-core.exe",
                                                                "tindrel-core.exe",
                                                                "explorer.exe",
                                                                "dwm.exe",
                                                                "chrome.exe",
                                                                "msedge.exe",
                                                                "firefox.exe",
                                                                "brave.exe",
                                                                "opera.exe",
                                                                "opera_gx.exe",
                                                                "vivaldi.exe",
                                                                "discord.exe",
                                                                "obs64.exe",
                                                                "vlc.exe",
                                                                "mpv.exe",
                                                                "potplayermini64.exe",
                                                                "mpc-hc64.exe",
                                                                "code.exe",
                                                                "devenv.exe",
                                                                "steamwebhelper.exe",
                                                                "epicgameslauncher.exe",
                                                                "nvidia overlay.exe",
                                                                "nvidia broadcast.exe",
                                                                "nvidia rtx voice.exe",
                                                                "nvidia app.exe",
                                                                "nvidia share.exe",
                                                                "nvcontainer.exe",
                                                                "radeonsoftware.exe",
                                                                "amdrsserv.exe",
                                                                "msiafterburner.exe",
                                                                "rtss.exe",
                                                                "wallpaper32.exe",
                                                                "wallpaper64.exe",
                                                                "lively.exe",
                                                                "streamlabs obs.exe",
                                                                "medal.exe",
                                                                "overwolf.exe",
                                                                "python.exe",
                                                                "pythonw.exe",
                                                                "ollama.exe",
                                                                "ollama_llama_server.exe",
                                                                "lm studio.exe",
                                                                "blender.exe",
                                                                "resolve.exe",
                                                                "photoshop.exe",
                                                                "afterfx.exe",
                                                                "adobe premiere pro.exe",
                                                                "unrealeditor.exe",
                                                                "unity.exe",
                                                                "msedgewebview2.exe",
                                                                "ms-teams.exe",
                                                                "zoom.exe",
                                                                "spotify.exe",
                                                                "steam.exe",
                                                                "applicationframehost.exe",
                                                                "shellexperiencehost.exe",
                                                                "lockapp.exe",
                                                                "searchhost.exe"};

// Narrower than kNonGameProcesses on purpose of use: chrome.exe is not a game but is still a user
// process, so the two lists give different answers. dwm.exe and explorer.exe stand in both, and a
// change to one list does not reach the other.
constexpr std::array<std::string_view, 3> kShellProcesses = {"dwm.exe", "csrss.exe", "explorer.exe"};

// The ull suffix keeps the products below in 64 bits. 400 * kMiB is 419430400, and a floor raised
// to 4096 * kMiB would be 4294967296, one more than a 32-bit value can hold.
constexpr std::uint64_t kMiB = 1024ull * 1024;

// A template because the tables differ in size and the size is part of the array type. The scan is
// linear, so the order of entries has no effect on the answer.
template <std::size_t N> bool in_table(const std::array<std::string_view, N>& table, std::string_view name) {
    // Malformed bytes are dealt with first, so that the Unicode trim works on well-formed text,
    // and folding comes last. " CS2.EXE " becomes "cs2.exe" and is found. The match is on the
    // whole key, so "cs2.exe.bak" is not.
    const auto key = text::ascii_lower(text::trim_unicode_space(text::sanitize_utf8(name)));
    return std::find(table.begin(), table.end(), key) != table.end();
}

// Same length and equal bytes once ASCII letters are folded; nothing trimmed.
bool same_name(std::string_view a, std::string_view b) {
    // Serves both process names and adapter keys, so two sources that differ only in letter case
    // still agree: "CS2.exe" equals "cs2.exe".
    return text::iequals_ascii(a, b);
}

} // namespace

// Expects a bare file name. A full path such as C:\Games\cs2.exe is compared whole and is not
// found.
bool is_known_game_exe(std::string_view name) {
    return in_table(kKnownGameExecutables, name);
}

// False does not mean the process is a game, only that the name is not listed. find_game_process
// then lets memory use decide.
bool is_non_game_process(std::string_view name) {
    return in_table(kNonGameProcesses, name);
}

// A test by exclusion: an unknown or empty name is in no entry and so counts as a user process.
bool is_user_process(std::string_view name) {
    const auto lower = text::ascii_lower(name);
    return std::find(kShellProcesses.begin(), kShellProcesses.end(), lower) == kShellProcesses.end();
}

// The passes must stay in this order. The name table allows a low memory floor, the full-screen
// hint needs a higher one, and the last pass, which has no name to go by, needs the highest. An
// unlisted program with 300 MiB of video memory is found when it is full-screen in the foreground,
// but not when windowed, since the last pass wants 400 MiB.
std::optional<std::pair<std::uint32_t, std::string>>
find_game_process(const std::vector<optimizer::LiveProcessInfo>& processes, bool fullscreen,
                  const std::optional<std::string>& foreground_name) {
    // Points into the caller's vector, which is not changed here, so it stays valid until the
    // function returns.
    const optimizer::LiveProcessInfo* best = nullptr;
    for (const auto& p : processes) {
        if (!is_known_game_exe(p.name)) continue;
        // With no foreground name this is false for every process, and each known game then has to
        // meet the memory floor.
        const bool foreground = foreground_name && same_name(*foreground_name, p.name);
        // Being in the foreground only waives the floor; it gives no priority. With cs2.exe in
        // front at 10 MiB and dota2.exe behind at 900 MiB, both get past this line and dota2.exe
        // is chosen for its larger use.
        if (!foreground && p.dedicated_vram_bytes < 32 * kMiB) continue;
        // The comparison is strict, so of two processes with equal video memory the earlier in the
        // list stays. The null test comes first because it guards the dereference.
        if (!best || p.dedicated_vram_bytes > best->dedicated_vram_bytes) best = &p;
    }
    // The name is copied into the pair, so the result does not depend on the snapshot. Returning
    // here also means that best is still null when the last pass starts.
    if (best) return std::pair(best->pid, best->name);

    // Takes the first process in list order that fits, not the heaviest. Several processes can
    // share the foreground name, and the memory floor passes over the light ones: with helpers at
    // 40 MiB and a main process at 900 MiB, the main process is returned.
    if (fullscreen && foreground_name && !is_non_game_process(*foreground_name))
        for (const auto& p : processes)
            if (same_name(*foreground_name, p.name) && p.dedicated_vram_bytes >= 250 * kMiB)
                return std::pair(p.pid, p.name);

    // The foreground name and the full-screen flag play no part from here on, so a heavy program
    // in the background can be chosen.
    for (const auto& p : processes) {
        // One failed condition is enough to drop a process. Both memory floors must be met: 900
        // MiB of video memory with a working set of 300 MiB is not enough. The category is
        // compared exactly, so this text has to match what the snapshot writes, letter case
        // included.
        if (is_non_game_process(p.name) || p.reclaimable || p.category == "System / Windows" ||
            p.dedicated_vram_bytes < 400 * kMiB || p.ram_working_set_bytes < 500 * kMiB)
            continue;
        // The working set only admits a process; the ranking is again by video memory alone, with
        // ties going to the earlier entry.
        if (!best || p.dedicated_vram_bytes > best->dedicated_vram_bytes) best = &p;
    }
    if (best) return std::pair(best->pid, best->name);
    return std::nullopt;
}

// Gives nothing in three cases that the caller cannot tell apart: no discrete adapter, no process
// with this pid, or a process whose adapter key matches no integrated adapter.
std::optional<std::pair<std::string, std::string>>
detect_game_on_igpu(const std::vector<optimizer::GpuAdapterInfo>& adapters,
                    const std::vector<optimizer::LiveProcessInfo>& processes, std::uint32_t game_pid) {
    // The first discrete adapter in the list is the one named in the result. With two of them, the
    // order of the list decides, not their speed.
    const auto discrete =
        std::find_if(adapters.begin(), adapters.end(), [](auto& a) { return !a.is_integrated; });
    // A machine with integrated graphics alone stops here, since there is no other adapter to
    // name.
    if (discrete == adapters.end()) return std::nullopt;
    // The pid may come from an earlier snapshot. If the process is gone from this list, the search
    // fails and the answer is nothing.
    const auto game =
        std::find_if(processes.begin(), processes.end(), [&](auto& p) { return p.pid == game_pid; });
    if (game == processes.end()) return std::nullopt;
    // An adapter with an empty key is passed over. Without that test it would equal a process
    // whose gpu_luid is empty too, and a game with no known adapter would be reported as running
    // on the integrated one.
    for (const auto& a : adapters)
        if (a.is_integrated && !a.luid_key.empty() && same_name(a.luid_key, game->gpu_luid))
            return std::pair(a.name, discrete->name);
    return std::nullopt;
}

} // namespace zz::games
