/*
 * Installs a set of games on the simulated PC by leaving the traces that launchers leave: registry
 * keys, manifest files, cover pictures and install folders. add_default_games writes Steam, Epic,
 * GOG and Ubisoft in their own formats, then the rest as uninstall entries, among them launchers
 * that aren't games. Registry keys are assigned whole into a registry that must already hold its
 * base content, while files are appended to the disk's seed list. The same install is sometimes
 * spelt differently in two places, and a reader has to bring the spellings together.
 */
#include "platform/sim/machine.hpp"

namespace zz::sim {
namespace {

// install_dir is just the folder's name below steamapps\common, and library is the root above it,
// which must be one of the roots in libraryfolders.vdf. size counts bytes.
struct SteamGame {
    std::string app_id;
    std::string name;
    std::string install_dir;
    std::string library;
    std::uint64_t size;
    std::string cover; // where the picture lies in the cache, relative; empty: none
};

Json sz(const std::string& v) {
    return {{"type", "REG_SZ"}, {"data", v}};
}
Json dword(std::uint32_t v) {
    return {{"type", "REG_DWORD"}, {"data", v}};
}

// A folder is a seed entry with text and title both empty, so file() with empty text would give
// the same entry.
void folder(Machine& m, const std::string& path) {
    m.disk.seed_files.push_back({path, "", ""});
}
void file(Machine& m, const std::string& path, std::string text) {
    m.disk.seed_files.push_back({path, std::move(text), ""});
}
void picture(Machine& m, const std::string& path, const std::string& title) {
    m.disk.seed_files.push_back({path, "", title});
}

// Strings go in unescaped, so a quote or backslash in a name or folder would break the manifest.
std::string app_manifest(const SteamGame& g) {
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + g.app_id + "\"\n\t\"universe\"\t\t\"1\"\n\t\"name\"\t\t\"" +
           g.name + "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + g.install_dir +
           "\"\n\t\"SizeOnDisk\"\t\t\"" + std::to_string(g.size) + "\"\n}\n";
}

} // namespace

void add_default_games(Machine& m) {
    const std::string steam = "C:\\Program Files (x86)\\Steam";
    const std::string library2 = "D:\\SteamLibrary";
    auto& reg = m.registry;
    // The same folder in two spellings: lower case with forward slashes here, backslashes in
    // InstallPath.
    reg["HKEY_CURRENT_USER\\Software\\Valve\\Steam"] = {{"SteamPath", sz("c:/program files (x86)/steam")}};
    reg["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam"] = {{"InstallPath", sz(steam)}};
    // Backslashes are doubled inside the file as well. Entries 1 and 2 name one folder in
    // different case, so a reader that compares case would find the games on D: twice.
    file(m, steam + "\\steamapps\\libraryfolders.vdf",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
         "\t\t\"label\"\t\t\"\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n"
         "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"d:\\\\steamlibrary\"\n\t}\n}\n");
    const std::string cache = steam + "\\appcache\\librarycache\\";
    // Names don't follow from folders: Counter-Strike 2 lies in Counter-Strike Global Offensive.
    // The covers differ in depth and file name, Baldur's Gate 3 has none, and the last entry isn't
    // a game and has size 0.
    const std::vector<SteamGame> steam_games = {
        {"730", "Counter-Strike 2", "Counter-Strike Global Offensive", steam, 37'580'000'000,
         "730\\library_600x900.jpg"},
        {"570", "Dota 2", "dota 2 beta", steam, 41'200'000'000, "570_library_600x900.jpg"},
        {"1172470", "Apex Legends", "Apex Legends", steam, 79'100'000'000,
         "1172470\\4f6c3a2b1e0d9c8b7a6f5e4d3c2b1a0f9e8d7c6b\\library_600x900.jpg"},
        {"271590", "Grand Theft Auto V", "Grand Theft Auto V", library2, 105'400'000'000,
         "271590\\header.jpg"},
        {"1245620", "ELDEN RING", "ELDEN RING", library2, 60'300'000'000, "1245620\\library_capsule.jpg"},
        {"1086940", "Baldur's Gate 3", "Baldurs Gate 3", library2, 149'900'000'000, ""},
        {"228980", "Steamworks Common Redistributables", "Steamworks Shared", steam, 0, ""},
    };
    for (const auto& g : steam_games) {
        file(m, g.library + "\\steamapps\\appmanifest_" + g.app_id + ".acf", app_manifest(g));
        folder(m, g.library + "\\steamapps\\common\\" + g.install_dir);
        // Covers go into the main Steam folder's cache, also for games in the library on D:.
        if (!g.cover.empty()) picture(m, cache + g.cover, g.name);
    }

    const std::string manifests = "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests\\";
    // Six strings in a row: swapping two of them in the list below still compiles.
    struct Epic {
        std::string file, app, name, dir, ns, item;
        std::uint64_t size;
    };
    const std::vector<Epic> epic = {
        {"3F2B8C1D", "Fortnite", "Fortnite", "C:\\Program Files\\Epic Games\\Fortnite", "fn",
         "4fe75bbc5a674f4f9b356b5c90567da5", 52'600'000'000},
        {"9A41C0E7", "Sugar", "Rocket League", "C:\\Program Files\\Epic Games\\rocketleague",
         "9773aa1aa54f4f7b80e44bef04986cea", "530145df28a24424923f5828cc9031a1", 26'100'000'000},
    };
    for (const auto& e : epic) {
        Json item = {{"FormatVersion", 0},
                     {"bIsIncompleteInstall", false},
                     {"AppName", e.app},
                     {"DisplayName", e.name},
                     {"InstallLocation", e.dir},
                     {"InstallSize", e.size},
                     {"CatalogNamespace", e.ns},
                     {"CatalogItemId", e.item},
                     {"AppCategories", {"public", "games", "applications"}}};
        // dump escapes the backslashes of the install path, which libraryfolders.vdf above has
        // doubled by hand.
        file(m, manifests + e.file + ".item", item.dump(1, '\t'));
        folder(m, e.dir);
    }

    reg["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\GOG.com\\Games\\1207664643"] = {
        {"gameName", sz("The Witcher 3: Wild Hunt")}, {"path", sz("C:\\GOG Games\\The Witcher 3 Wild Hunt")}};
    folder(m, "C:\\GOG Games\\The Witcher 3 Wild Hunt");
    // Forward slashes and one at the end, unlike the folder entered below; the key holds no game
    // name.
    const std::string ubi =
        "C:/Program Files (x86)/Ubisoft/Ubisoft Game Launcher/games/Tom Clancy's Rainbow Six Siege/";
    reg["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Ubisoft\\Launcher\\Installs\\635"] = {
        {"InstallDir", sz(ubi)}};
    folder(m,
           "C:\\Program Files (x86)\\Ubisoft\\Ubisoft Game Launcher\\games\\Tom Clancy's Rainbow Six Siege");

    // Uninstall entries live in three places: the 32-bit and 64-bit views for the machine, and the
    // user's own branch.
    const std::string hklm32 =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::string hklm = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::string hkcu = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // EstimatedSize is in kilobytes by Windows convention, so 35,000,000 is about 35 GB; Steam's
    // sizes above are bytes.
    reg[hkcu + "Riot Game valorant.live"] = {
        {"DisplayName", sz("VALORANT")},
        {"Publisher", sz("Riot Games, Inc")},
        {"UninstallString",
         sz("\"C:\\Riot Games\\Riot Client\\RiotClientServices.exe\" --uninstall-product=valorant")},
        {"InstallLocation", sz("C:\\Riot Games\\VALORANT\\live")},
        {"EstimatedSize", dword(35'000'000)}};
    folder(m, "C:\\Riot Games\\VALORANT\\live");
    // The location is wrapped in quotes, which must come off to match the folder below, and there
    // is no size.
    reg[hkcu + "Riot Game league_of_legends.live"] = {
        {"DisplayName", sz("League of Legends")},
        {"Publisher", sz("Riot Games, Inc")},
        {"UninstallString",
         sz("\"C:\\Riot Games\\Riot Client\\RiotClientServices.exe\" --uninstall-product=league_of_legends")},
        {"InstallLocation", sz("\"C:\\Riot Games\\League of Legends\"")}};
    folder(m, "C:\\Riot Games\\League of Legends");
    // A launcher, not a game: no uninstall command and no folder entry.
    reg[hkcu + "Riot Game Riot Client"] = {{"DisplayName", sz("Riot Client")},
                                           {"Publisher", sz("Riot Games, Inc")},
                                           {"InstallLocation", sz("C:\\Riot Games\\Riot Client")}};
    reg[hklm32 + "Call of Duty"] = {
        {"DisplayName", sz("Call of Duty")},
        {"Publisher", sz("Activision")},
        {"UninstallString", sz("\"C:\\Program Files (x86)\\Battle.net\\Battle.net.exe\" --uid=auks")},
        {"InstallLocation", sz("C:\\Program Files (x86)\\Call of Duty")}};
    folder(m, "C:\\Program Files (x86)\\Call of Duty");
    reg[hklm32 + "Battle.net"] = {
        {"DisplayName", sz("Battle.net")},
        {"UninstallString", sz("\"C:\\Program Files (x86)\\Battle.net\\Battle.net.exe\"")},
        {"InstallLocation", sz("C:\\Program Files (x86)\\Battle.net")}};
    // The key is a GUID, so the name has to come from DisplayName.
    reg[hklm + "{6E9D3C3A-0F07-4C5E-9A42-5B1E8B2D7A11}"] = {
        {"DisplayName", sz("Battlefield 2042")},
        {"Publisher", sz("Electronic Arts")},
        {"UninstallString", sz("\"C:\\Program Files\\Common Files\\EAInstaller\\Battlefield "
                               "2042\\Cleanup.exe\" uninstall_game")},
        {"InstallLocation", sz("C:\\Program Files\\EA Games\\Battlefield 2042")},
        {"EstimatedSize", dword(98'000'000)}};
    folder(m, "C:\\Program Files\\EA Games\\Battlefield 2042");
    reg[hklm + "Rockstar Games Launcher"] = {
        {"DisplayName", sz("Rockstar Games Launcher")},
        {"Publisher", sz("Rockstar Games")},
        {"UninstallString", sz("\"C:\\Program Files\\Rockstar Games\\Launcher\\uninstall.exe\"")},
        {"InstallLocation", sz("C:\\Program Files\\Rockstar Games\\Launcher")}};
    // Shares publisher and uninstaller with the launcher's entry; the argument tells them apart.
    reg[hklm + "Rockstar Games Red Dead Redemption 2"] = {
        {"DisplayName", sz("Red Dead Redemption 2")},
        {"Publisher", sz("Rockstar Games")},
        {"UninstallString",
         sz("\"C:\\Program Files\\Rockstar Games\\Launcher\\uninstall.exe\" -uninstall=rdr2")},
        {"InstallLocation", sz("C:\\Program Files\\Rockstar Games\\Red Dead Redemption 2")},
        {"EstimatedSize", dword(119'000'000)}};
    folder(m, "C:\\Program Files\\Rockstar Games\\Red Dead Redemption 2");
    // The blanks around the name have to be trimmed before it is compared.
    reg[hklm32 + "Steam"] = {{"DisplayName", sz(" Steam ")},
                             {"Publisher", sz("Valve Corporation")},
                             {"UninstallString", sz(steam + "\\uninstall.exe")},
                             {"InstallLocation", sz(steam)}};
    add_default_game_configs(m);
}

} // namespace zz::sim
