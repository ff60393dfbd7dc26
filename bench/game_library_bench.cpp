// One library scan on a simulated machine with N installed games spread over the
// launchers: a quarter Steam (two libraries), a quarter Epic manifests, a quarter GOG
// and Ubisoft keys, a quarter uninstall entries of the other launchers. The time per
// game should stay flat as N grows.
#include "games/game_library.hpp"
#include "platform/sim/machine.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace zz;

namespace {

// Builds a tree of game files and a registry for N games, then times scans over them and checks
// that the last scan found exactly N. setup_machine chooses the kind of entry from i % 4, writes
// files under a fresh root as it goes, and gathers registry keys in a local machine object that is
// installed only once it is complete. BM_LibraryScan does all of this before its timed loop, so
// the timing covers the scan alone.
Json sz(const std::string& v) {
    return {{"type", "REG_SZ"}, {"data", v}};
}

// The parent folders are made first because an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the file is complete when the call returns.
void write(const std::string& windows_path, const std::string& content) {
    const auto p = sim::host_path(windows_path);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

void mkdir(const std::string& windows_path) {
    std::filesystem::create_directories(sim::host_path(windows_path));
}

void setup_machine(int games) {
    std::string dir = (std::filesystem::temp_directory_path() / "zz-bench-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so dir holds the real folder name from here
    // on.
    if (!::mkdtemp(dir.data())) std::abort();
    sim::set_root(dir);
    auto m = sim::default_machine();
    // Starting from an empty registry leaves only the keys set below, which lets the number found
    // be compared with the number asked for.
    m.registry = Json::object();
    m.registry["HKEY_CURRENT_USER\\Software\\Valve\\Steam"] = {{"SteamPath", sz("C:\\Steam")}};
    // The two libraries listed here are the two folders that case 0 writes its manifests to.
    write("C:\\Steam\\steamapps\\libraryfolders.vdf",
          "\"libraryfolders\"\n{\n\"0\" { \n\"path\" \"C:\\\\Steam\"\n}\n\"1\"\n{\n\"path\" "
          "\"D:\\\\Lib\"\n}\n}\n");
    mkdir("D:\\Lib\\steamapps");
    const std::string un = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // Every uninstall entry has the same publisher, so the command taken from this list is what
    // differs between the launchers.
    const char* markers[] = {"c:\\ea desktop\\x.exe", "battle.net.exe", "riotclientservices.exe",
                             "rockstar games\\launcher\\u.exe"};
    for (int i = 0; i < games; ++i) {
        const auto n = std::to_string(i);
        const auto name = "Game " + n;
        switch (i % 4) {
        case 0: {
            // i is a multiple of 4 here, so games 0, 8 and 16 go to C: and games 4, 12 and 20 to
            // D:.
            const std::string lib = (i % 8 == 0) ? "C:\\Steam" : "D:\\Lib";
            write(lib + "\\steamapps\\appmanifest_" + n + ".acf",
                  "\"AppState\"\n{\n\"appid\" \"" + std::to_string(1000 + i) + "\"\n\"name\" \"" + name +
                      "\"\n\"installdir\" \"G" + n + "\"\n\"SizeOnDisk\" \"123456\"\n}\n");
            // The folder agrees with installdir in the manifest: game 4 has installdir G4 and the
            // folder D:\Lib\steamapps\common\G4.
            mkdir(lib + "\\steamapps\\common\\G" + n);
            break;
        }
        case 1:
            write("C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests\\" + n + ".item",
                  Json{{"AppName", "App" + n},
                       {"DisplayName", name},
                       {"InstallLocation", "C:\\Epic\\G" + n},
                       {"InstallSize", 1000},
                       {"CatalogNamespace", "ns"},
                       {"CatalogItemId", "0123456789abcdef0123456789abcdef"},
                       {"AppCategories", {"games"}}}
                      .dump());
            mkdir("C:\\Epic\\G" + n);
            break;
        case 2:
            // Games 2 and 10 become GOG keys, 6 and 14 Ubisoft keys. The Ubisoft key carries no
            // name, and its path has forward slashes and a trailing one, yet it means the same
            // kind of folder as is made below.
            if (i % 8 == 2)
                m.registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\GOG.com\\Games\\" + n] = {
                    {"gameName", sz(name)}, {"path", sz("C:\\GOG\\G" + n)}};
            else
                m.registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Ubisoft\\Launcher\\Installs\\" + n] = {
                    {"InstallDir", sz("C:/GOG/G" + n + "/")}};
            mkdir("C:\\GOG\\G" + n);
            break;
        default:
            // i / 4 steps through the markers: games 3, 7, 11 and 15 take markers 0 to 3, and game
            // 19 starts again at 0.
            m.registry[un + "G" + n] = {{"DisplayName", sz(name)},
                                        {"Publisher", sz("X")},
                                        {"UninstallString", sz(markers[(i / 4) % 4])},
                                        {"InstallLocation", sz("C:\\Other\\G" + n)},
                                        {"EstimatedSize", {{"type", "REG_DWORD"}, {"data", 1000}}}};
            mkdir("C:\\Other\\G" + n);
            break;
        }
    }
    // The Epic manifests of case 1 were written below this folder.
    m.environment["PROGRAMDATA"] = "C:\\ProgramData";
    sim::reset(m);
}

void BM_LibraryScan(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    setup_machine(games);
    std::size_t found = 0;
    for (auto _ : state) {
        auto list = games::scan_installed_games();
        found = list.size();
        benchmark::DoNotOptimize(list);
    }
    // A scan that misses games does less work, so its time would look better than it is; the run
    // is reported as an error instead.
    if (found != static_cast<std::size_t>(games)) state.SkipWithError("not every game was found");
    state.counters["games"] = static_cast<double>(found);
    // The flags multiply the count by the iterations, divide by the time and invert the result,
    // giving seconds per game: 400 games over 1000 iterations in 2 s make 5 µs.
    state.counters["per_game"] =
        benchmark::Counter(static_cast<double>(found),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LibraryScan)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
