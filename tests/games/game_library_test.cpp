/*
 * Checks how installed games are collected from launcher manifests and the registry. The plain
 * parsers are tested first on strings and JSON; the fixture then builds a simulated machine with
 * folders, manifest files and registry keys, and scan_installed_games is run over it. Several
 * rejected entries get an existing install folder on purpose, so that the entry itself and not a
 * missing folder is what keeps them out. Files, folders and keys must be in place before the scan,
 * since each test judges the list of a single call.
 */
#include "games/game_library.hpp"

#include "platform/registry.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace zz;
using games::InstalledGame;

namespace {

// The shape in which the simulated registry stores a string value.
Json sz(const std::string& v) {
    return {{"type", "REG_SZ"}, {"data", v}};
}

class GameLibrary : public zz::testing::SimMachineTest {
  protected:
    // The base class sets up the machine first; then its registry is emptied, so that the scan
    // sees only the keys a test adds. Without this the seeded launchers would turn up in the exact
    // lists compared below.
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) { m.registry = Json::object(); });
    }
    // Takes a Windows path and maps it to the host. Binary mode keeps line ends and sizes exactly
    // as given, which matters for the tests at the manifest size limit.
    static void write(const std::string& windows_path, const std::string& content) {
        const auto p = sim::host_path(windows_path);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    static void mkdir(const std::string& windows_path) {
        std::filesystem::create_directories(sim::host_path(windows_path));
    }
    // The path starts with the full name of the hive. The values replace whatever the key held
    // before.
    void key(const std::string& path, Json values) {
        machine([&](sim::Machine& m) { m.registry[path] = values; });
    }
    // A Steam install in C:\Steam known from the registry.
    void steam_root() {
        // The registry value uses a forward slash while the libraries are expected as C:\Steam, so
        // the path has to be normalised on the way.
        key("HKEY_CURRENT_USER\\Software\\Valve\\Steam", {{"SteamPath", sz("C:/Steam")}});
        mkdir("C:\\Steam\\steamapps");
    }
    // Wraps the body in an AppState block. The id here only forms the file name; the appid inside
    // the body is set separately, and callers keep the two equal.
    static void app(const std::string& lib, const std::string& body, const std::string& id = "1") {
        write(lib + "\\steamapps\\appmanifest_" + id + ".acf", "\"AppState\"\n{\n" + body + "}\n");
    }
    // Returns a pointer into the list, or null when the id is missing, so the list must outlive
    // the result. Tests that expect an entry in some rows only check for null before using it.
    static const InstalledGame* by_id(const std::vector<InstalledGame>& list, const std::string& id) {
        for (const auto& g : list)
            if (g.id == id) return &g;
        return nullptr;
    }
};

std::string steam_app(const std::string& id, const std::string& name, const std::string& dir,
                      const std::string& extra = "") {
    // The key is written as "Name" with a capital on purpose: the games are still found by name
    // because the parser lower-cases keys.
    return "\t\"appid\"\t\t\"" + id + "\"\n\t\"Name\"\t\t\"" + name + "\"\n\t\"installdir\"\t\t\"" + dir +
           "\"\n" + extra;
}

} // namespace

TEST(Vdf, PairsOfQuotedLines) {
    // Only a line of exactly two quoted strings gives a pair. The lone "libraryfolders" and "0",
    // the braces and "x"y"z" are passed over, and the \r before a line end is tolerated.
    const auto pairs =
        games::parse_vdf_pairs("\"libraryfolders\"\n{\n  \"0\"\n  {\n\t\t\"PATH\"\t\t\"D:\\\\Steam "
                               "Library\"\r\n\"label\" \"\"\n\t\"x\"y\"z\"\n  }\n}\n");
    ASSERT_EQ(pairs.size(), 2u);
    // The key is lower-cased, the value keeps its case, and the doubled backslash in the file
    // becomes one.
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>("path", "D:\\Steam Library")));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>("label", "")));
    EXPECT_EQ(games::vdf_value(pairs, "label"), "");
    // The lookup itself does not fold case: the key was stored as "path", so asking for "PATH"
    // finds nothing.
    EXPECT_FALSE(games::vdf_value(pairs, "PATH"));
}

TEST(EpicCatalog, ValidityAndReading) {
    // 32 hex digits in mixed case; both cases are accepted.
    const std::string hex32 = "4fe75bbc5a674f4f9b356b5c90567DA5";
    EXPECT_TRUE(games::is_valid_epic_catalog_id({"fn", hex32}));
    // The namespace may be 1 to 64 characters long: 64 passes, 65 and the empty string do not, and
    // neither does a blank inside it.
    EXPECT_TRUE(games::is_valid_epic_catalog_id({std::string(64, 'a'), hex32}));
    EXPECT_FALSE(games::is_valid_epic_catalog_id({std::string(65, 'a'), hex32}));
    EXPECT_FALSE(games::is_valid_epic_catalog_id({"", hex32}));
    EXPECT_FALSE(games::is_valid_epic_catalog_id({"f n", hex32}));
    EXPECT_FALSE(games::is_valid_epic_catalog_id({"fn", hex32.substr(1)}));
    // Still 32 characters long, but the last is no hex digit, so length alone is not enough.
    EXPECT_FALSE(games::is_valid_epic_catalog_id({"fn", hex32.substr(1) + "g"}));

    // Two forms are read: an object, where unknown keys are ignored, and an array of exactly two
    // strings. A missing part or a third element gives no result.
    auto obj = games::read_epic_catalog_id(Json{{"namespace", "fn"}, {"item_id", hex32}, {"other", 1}});
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->item_id, hex32);
    auto arr = games::read_epic_catalog_id(Json::array({"fn", hex32}));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->namespace_name, "fn");
    EXPECT_FALSE(games::read_epic_catalog_id(Json{{"namespace", "fn"}}));
    EXPECT_FALSE(games::read_epic_catalog_id(Json::array({"fn"})));
    EXPECT_FALSE(games::read_epic_catalog_id(Json::array({"fn", hex32, "x"})));
    // Compared as text, so the names of the fields and their order are fixed as well.
    EXPECT_EQ(Json(games::EpicCatalogId{"fn", hex32}).dump(),
              "{\"namespace\":\"fn\",\"item_id\":\"" + hex32 + "\"}");
}

TEST(ConfigGameId, SteamAppIdsThenNames) {
    struct Case {
        const char* launcher;
        const char* id;
        const char* name;
        std::optional<std::string> profile;
    };
    // A known Steam app id decides whatever the name says: 730 gives cs2 for "Whatever". An
    // unknown id such as 999 falls back to the name. The names are not matched loosely throughout:
    // "RUST" is rust, but "Rust Legacy" has no profile.
    const Case cases[] = {
        {"Steam", "730", "Whatever", "cs2"},
        {"Steam", "1938090", "x", "cod"},
        {"Steam", "999", "Call of Duty: Black Ops 6", "cod"},
        {"Battle.net", "x", "Call of Duty", "cod"},
        {"EA app", "x", "WARZONE", "cod"},
        {"Epic Games", "x", "Fortnite", "fortnite"},
        {"Riot Games", "x", "VALORANT", "valorant"},
        {"GOG", "x", "Tom Clancy's Rainbow Six Siege", "r6siege"},
        {"GOG", "x", "Rainbow Six Extraction", {}},
        {"Rockstar Games", "x", "Grand Theft Auto V", "gtav"},
        {"GOG", "x", "GTA V", "gtav"},
        {"GOG", "x", "RUST", "rust"},
        {"GOG", "x", "Rust Legacy", {}},
        {"GOG", "x", "Roblox", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(games::config_game_id(c.launcher, c.id, c.name), c.profile) << c.name;
}

TEST(RemotePaths, AreRecognised) {
    for (auto p : {"\\\\host\\share\\Game", "//host/share", "\\\\?\\C:\\Games", "\\\\.\\pipe\\x",
                   "\\??\\C:\\x", "/\\host\\x"})
        EXPECT_TRUE(games::is_remote_or_device_path(p)) << p;
    for (auto p : {"C:\\Games", "D:/Games", "\\Games", ""})
        EXPECT_FALSE(games::is_remote_or_device_path(p)) << p;
}

TEST_F(GameLibrary, RegistryStringsLongerThanTheFirstBufferAreReadWhole) {
    // With the blanks around it the stored value has 3003 characters; the read must return all
    // 3000 inner ones and trim the rest.
    const std::string long_value(3000, 'x');
    key("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Test", {{"Long", sz("  " + long_value + " ")}});
    // The key was stored under WOW6432Node but is asked for without it: the 32-bit view adds that
    // part of the path.
    EXPECT_EQ(platform::reg_read_string(platform::RegRoot::local_machine, "SOFTWARE\\Test", "Long",
                                        platform::RegView::view32),
              long_value);
    EXPECT_FALSE(platform::reg_read_string(platform::RegRoot::local_machine, "SOFTWARE\\Test", "Long",
                                           platform::RegView::view64))
        << "the 64-bit view does not see the 32-bit key";
    // A value that is blank after trimming counts as absent, so callers get no empty string.
    key("HKEY_CURRENT_USER\\Blank", {{"Value", sz(" \t ")}});
    EXPECT_FALSE(platform::reg_read_string(platform::RegRoot::current_user, "Blank", "Value",
                                           platform::RegView::default_view));
}

TEST_F(GameLibrary, NoSteamGivesTheDefaultRootsAndNoLibraries) {
    // The default roots are offered although neither folder was created; it is the library step
    // below that leaves them out.
    EXPECT_EQ(games::steam_root_dirs(),
              (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "C:\\Program Files\\Steam"}));
    EXPECT_TRUE(games::steam_library_dirs().empty());
    EXPECT_TRUE(games::scan_installed_games().empty());
}

TEST_F(GameLibrary, LibraryFoldersWithDuplicatesInCaseAreListedOnce) {
    steam_root();
    mkdir("D:\\Lib\\steamapps");
    mkdir("\\\\nas\\games\\steamapps");
    // C:\Steam appears both as the root and as entry 0, and d:\lib repeats D:\Lib, whose first
    // spelling is kept. E:\Missing has no folder. The share \\nas\games was created above and is
    // still left out, because it is a network path. The backslashes are doubled twice, once for
    // C++ and once for the file format.
    write(
        "C:\\Steam\\steamapps\\libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\"0\"\n{\n\"path\" \"C:\\\\Steam\"\n}\n\"1\"\n{\n\"path\"\t\"D:\\\\Lib\"\n}\n"
        "\"2\"\n{\n\"path\"\t\"d:\\\\lib\"\n}\n\"3\"\n{\n\"path\"\t\"E:\\\\Missing\"\n}\n"
        "\"4\"\n{\n\"path\"\t\"\\\\\\\\nas\\\\games\"\n}\n}\n");
    EXPECT_EQ(games::steam_library_dirs(), (std::vector<std::string>{"C:\\Steam", "D:\\Lib"}));
}

TEST_F(GameLibrary, SteamManifestsAsTable) {
    steam_root();
    struct Case {
        const char* id;
        std::string body;
        bool make_folder;
        bool listed;
        std::optional<std::uint64_t> size;
    };
    // A size that cannot be used leaves the game listed without one: 0, "12x", and a 20-digit
    // number above the 64-bit maximum of 18446744073709551615. A leading plus is accepted.
    // Redistributables, Proton, servers, SDKs and runtimes are dropped by what they are, since
    // their folders exist. The last row is padded with as many blanks as the size limit allows, so
    // the other text pushes it over.
    const std::vector<Case> cases = {
        {"10", steam_app("10", "Game A", "A", "\"SizeOnDisk\" \"+1234\"\n"), true, true, 1234},
        {"11", steam_app("11", "Game B", "B", "\"sizeondisk\" \"0\"\n"), true, true, {}},
        {"12", steam_app("12", "Game C", "C", "\"sizeondisk\" \"12x\"\n"), true, true, {}},
        {"13", steam_app("13", "Game D", "D", "\"sizeondisk\" \"99999999999999999999\"\n"), true, true, {}},
        {"228980", steam_app("228980", "Steamworks Common Redistributables", "S"), true, false, {}},
        {"14", steam_app("14", "Proton 8.0", "P"), true, false, {}},
        {"15", steam_app("15", "Foo Dedicated Server", "F"), true, false, {}},
        {"16", steam_app("16", "Some SDK", "K"), true, false, {}},
        {"17", steam_app("17", "Steam Linux Runtime 3.0", "L"), true, false, {}},
        {"18", "\"appid\" \"18\"\n\"name\" \"No Dir\"\n", true, false, {}},
        {"19", steam_app("19", "No Folder", "Gone"), false, false, {}},
        {"20", "\x01\x02 not a manifest {{{ \"", true, false, {}},
        {"21",
         steam_app("21", "Too Large", "T", std::string(games::kMaxManifestBytes, ' ')),
         true,
         false,
         {}},
    };
    for (const auto& c : cases) {
        app("C:\\Steam", c.body, c.id);
        if (c.make_folder) {
            // The folder name is taken from the body with the parser under test; bodies without an
            // installdir, such as 18 and 20, get no folder.
            const auto dir = games::vdf_value(games::parse_vdf_pairs(c.body), "installdir");
            if (dir) mkdir("C:\\Steam\\steamapps\\common\\" + *dir);
        }
    }
    // The name ends in .bak and not in .acf, so the file is no manifest although it starts like
    // one.
    write("C:\\Steam\\steamapps\\appmanifest_30.acf.bak", steam_app("30", "Backup", "A"));
    const auto list = games::scan_installed_games();
    for (const auto& c : cases) {
        const auto* g = by_id(list, std::string("steam:") + c.id);
        // Stops the test on a mismatch. A row that is rightly missing is skipped next, before g is
        // used.
        ASSERT_EQ(g != nullptr, c.listed) << c.id;
        if (!g) continue;
        EXPECT_EQ(g->size_bytes, c.size) << c.id;
        EXPECT_EQ(g->launcher, "Steam");
    }
    // Ids 10 to 13. The check by id would not notice an extra entry; this count does.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(by_id(list, "steam:10")->install_dir, "C:\\Steam\\steamapps\\common\\A");
}

TEST_F(GameLibrary, EpicManifestsAsTable) {
    const std::string dir = "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests\\";
    // The scan finds the manifest folder through this variable, so it must agree with the path in
    // dir.
    machine([](sim::Machine& m) { m.environment["PROGRAMDATA"] = "C:\\ProgramData"; });
    const std::string hex = "4fe75bbc5a674f4f9b356b5c90567da5";
    // Builds a manifest and creates its install folder, so a rejected entry is not rejected for
    // lack of one. Fields in extra are added to the two basic ones and would replace them on equal
    // names.
    auto manifest = [&](const std::string& name, Json extra) {
        Json j = {{"DisplayName", name}, {"InstallLocation", "C:\\Epic\\" + name}};
        for (auto& [k, v] : extra.items())
            j[k] = v;
        mkdir("C:\\Epic\\" + name);
        return j.dump();
    };
    write(dir + "a.item", manifest("Listed", {{"AppName", "Alpha"},
                                              {"InstallSize", 77},
                                              {"AppCategories", {"games"}},
                                              {"CatalogNamespace", "fn"},
                                              {"CatalogItemId", hex}}));
    // Without an AppName the display name becomes part of the id. A missing AppCategories is
    // accepted here, while the empty array in the next manifest is not. The item id is one digit
    // short, which costs the game its catalogue identity but not its place in the list.
    write(dir + "b.item",
          manifest("NoAppName", {{"CatalogNamespace", "fn"}, {"CatalogItemId", hex.substr(1)}}));
    write(dir + "c.item", manifest("EmptyCategories", {{"AppCategories", Json::array()}}));
    write(dir + "d.item", manifest("Apps", {{"AppCategories", {"applications"}}}));
    write(dir + "e.item", manifest("Incomplete", {{"bIsIncompleteInstall", true}}));
    // Cut off in the middle of the JSON. Like the array in i.item, which is valid JSON but no
    // object, it must be skipped without ending the scan.
    write(dir + "f.item", "{\"DisplayName\": \"Broken\", ");
    write(dir + "g.item", manifest("Huge", {{"Pad", std::string(games::kMaxManifestBytes, 'x')}}));
    write(dir + "h.txt", manifest("WrongExtension", Json::object()));
    write(dir + "i.item", "[1, 2]");
    const auto list = games::scan_installed_games();
    ASSERT_EQ(list.size(), 2u);
    const auto* a = by_id(list, "epic-games:Alpha");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size_bytes, 77u);
    ASSERT_TRUE(a->epic_catalog);
    EXPECT_EQ(a->epic_catalog->item_id, hex);
    const auto* b = by_id(list, "epic-games:NoAppName");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->epic_catalog) << "a 31-digit item id is no catalog identity";
    // Fixes the output as text: unset optional values are written as null and not left out.
    EXPECT_EQ(Json(*b).dump(),
              "{\"id\":\"epic-games:NoAppName\",\"name\":\"NoAppName\",\"launcher\":\"Epic Games\","
              "\"install_dir\":\"C:\\\\Epic\\\\NoAppName\",\"size_bytes\":null,"
              "\"config_game_id\":null,\"epic_catalog\":null}");
}

TEST_F(GameLibrary, RegistryLaunchersAndUninstallEntries) {
    const std::string gog = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\GOG.com\\Games\\";
    const std::string un = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::string un_cu = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // The name is stored with blanks and expected as "Rust". This folder comes up again in the
    // Battlefield entry below.
    key(gog + "1", {{"gameName", sz("  Rust  ")}, {"path", sz("C:\\GOG\\Rust")}});
    key(gog + "2", {{"gameName", sz("Remote")}, {"path", sz("\\\\fileserver\\games\\Remote")}});
    key(gog + "3", {{"gameName", sz("Device")}, {"path", sz("\\\\?\\C:\\GOG\\Device")}});
    key(gog + "4", {{"gameName", sz("No Path")}});
    mkdir("C:\\GOG\\Rust");
    mkdir("\\\\fileserver\\games\\Remote"); // would exist, but is never asked for
    mkdir("C:\\GOG\\Device");
    // This launcher's key holds no name, so the game is called after the last folder, "Far Cry 5".
    // The trailing slash is kept and only turned into a backslash.
    key("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Ubisoft\\Launcher\\Installs\\635",
        {{"InstallDir", sz("C:/Ubi/games/Far Cry 5/")}});
    // A drive root has no last folder that could serve as a name, and the entry is not listed.
    key("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Ubisoft\\Launcher\\Installs\\9",
        {{"InstallDir", sz("C:/")}});
    mkdir("C:\\Ubi\\games\\Far Cry 5");
    // The Steam client's own entry points at a folder that exists and must still not appear as a
    // game.
    key(un + "Steam", {{"DisplayName", sz(" Steam ")},
                       {"Publisher", sz("Valve")},
                       {"UninstallString", sz("C:\\Steam\\uninstall.exe origin")},
                       {"InstallLocation", sz("C:\\GOG")}});
    // The publisher fits, but this is the launcher and not a game. Riot Client below is the same
    // case.
    key(un + "RGL", {{"DisplayName", sz("Rockstar Games Launcher")},
                     {"Publisher", sz("Rockstar Games")},
                     {"InstallLocation", sz("C:\\R\\Launcher")}});
    // The publisher has blanks around it and a company suffix, and the location is in quotes; both
    // are cleaned before use. EstimatedSize counts in KiB: 1000 * 1024 = 1024000 bytes.
    key(un + "GTA", {{"DisplayName", sz("Grand Theft Auto V")},
                     {"Publisher", sz(" Rockstar Games, Inc. ")},
                     {"UninstallString", sz("x")},
                     {"InstallLocation", sz("\"C:\\R\\GTAV\"")},
                     {"EstimatedSize", {{"type", "REG_DWORD"}, {"data", 1000}}}});
    key(un_cu + "Val", {{"DisplayName", sz("VALORANT")},
                        {"Publisher", sz("Riot Games, Inc")},
                        {"InstallLocation", sz("C:\\Riot\\VALORANT")}});
    key(un_cu + "RC", {{"DisplayName", sz("Riot Client")},
                       {"Publisher", sz("Riot Games, Inc")},
                       {"InstallLocation", sz("C:\\Riot\\Client")}});
    // EAInstaller in the uninstall command marks an EA game, but its folder is that of gog:1 apart
    // from the trailing backslash. A folder is listed once, and here the GOG entry keeps it.
    key(un + "BF", {{"DisplayName", sz("Battlefield")},
                    {"UninstallString", sz("C:\\Program Files\\Common Files\\EAInstaller\\BF\\Cleanup.exe")},
                    {"InstallLocation", sz("C:\\GOG\\Rust\\")}});
    // Neither the publisher nor an uninstall command ties this entry to a launcher, so it is left
    // out although its folder exists.
    key(un + "Other", {{"DisplayName", sz("Some Tool")},
                       {"Publisher", sz("Someone")},
                       {"InstallLocation", sz("C:\\Tool")}});
    for (auto d : {"C:\\R\\Launcher", "C:\\R\\GTAV", "C:\\Riot\\VALORANT", "C:\\Riot\\Client", "C:\\Tool"})
        mkdir(d);
    const auto list = games::scan_installed_games();
    std::vector<std::string> ids;
    for (const auto& g : list)
        ids.push_back(g.id);
    // Sorted by name and not by id or source: Far Cry 5, Grand Theft Auto V, Rust, VALORANT.
    EXPECT_EQ(ids, (std::vector<std::string>{"ubisoft-connect:635", "rockstar-games:GTA", "gog:1",
                                             "riot-games:Val"}));
    const auto* gta = by_id(list, "rockstar-games:GTA");
    EXPECT_EQ(gta->install_dir, "C:\\R\\GTAV");
    EXPECT_EQ(gta->size_bytes, 1024000u);
    EXPECT_EQ(gta->config_game_id, "gtav");
    EXPECT_EQ(by_id(list, "gog:1")->name, "Rust");
    EXPECT_EQ(by_id(list, "gog:1")->config_game_id, "rust");
    EXPECT_EQ(by_id(list, "ubisoft-connect:635")->name, "Far Cry 5");
    EXPECT_EQ(by_id(list, "ubisoft-connect:635")->install_dir, "C:\\Ubi\\games\\Far Cry 5\\");
}

TEST_F(GameLibrary, EarlierSourceKeepsAFolderAndTheSortKeepsScanOrderForEqualNames) {
    steam_root();
    app("C:\\Steam", steam_app("1", "zeta", "Z"), "1");
    app("C:\\Steam", steam_app("2", "Äb", "AE1"), "2");
    app("C:\\Steam", steam_app("3", "äa", "AE2"), "3");
    app("C:\\Steam", steam_app("4", "Same", "S1"), "4");
    app("C:\\Steam", steam_app("5", "SAME", "S2"), "5");
    for (auto d : {"Z", "AE1", "AE2", "S1", "S2"})
        mkdir(std::string("C:\\Steam\\steamapps\\common\\") + d);
    // The same folder as Steam's "zeta", written with mixed slashes and a trailing backslash.
    // Steam has already claimed it, so "Zeta EA" does not appear.
    key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\EA",
        {{"DisplayName", sz("Zeta EA")},
         {"UninstallString", sz("eainstaller")},
         {"InstallLocation", sz("C:/Steam/steamapps/common/Z\\")}});
    const auto list = games::scan_installed_games();
    std::vector<std::string> names;
    for (const auto& g : list)
        names.push_back(g.name);
    // Case is ignored when sorting, for umlauts too: äa comes before Äb although it was scanned
    // later, and both follow zeta. "Same" and "SAME" compare equal and keep the order of their
    // manifests, 4 before 5, so the sort must be stable.
    EXPECT_EQ(names, (std::vector<std::string>{"Same", "SAME", "zeta", "äa", "Äb"}));
}

TEST_F(GameLibrary, TheDefaultMachineShowsGamesOfEveryLauncher) {
    sim::lay_out_seed_files(sim::default_machine());
    // SetUp emptied the registry, so the seeded one is put back to match the files just laid out.
    machine([](sim::Machine& m) { m.registry = sim::default_machine().registry; });
    const auto list = games::scan_installed_games();
    std::set<std::string> launchers;
    for (const auto& g : list)
        launchers.insert(g.launcher);
    // The set drops repeated launchers, so this counts distinct names however many games each one
    // has.
    EXPECT_EQ(launchers.size(), 8u);
    EXPECT_EQ(by_id(list, "steam:730")->config_game_id, "cs2");
    EXPECT_TRUE(by_id(list, "steam:271590")) << "the second library";
    EXPECT_FALSE(by_id(list, "steam:228980"));
    EXPECT_TRUE(by_id(list, "epic-games:Fortnite")->epic_catalog);
}
