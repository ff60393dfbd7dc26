/*
 * Checks the profiles that tune games' settings files: the text editors for the different formats,
 * the search for a game's file, and applying and restoring a profile. The editor tests work on
 * plain strings. The others write files to simulated Windows drives and then scan, apply or
 * restore with the same roots and backup folder. What the calls pass on to each other lies in
 * those files, so the order of writes, the file times and an apply before its restore decide the
 * result.
 */
#include "games/game_configs.hpp"

#include "core/text.hpp"
#include "optimizer/hardware.hpp"
#include "platform/files.hpp"
#include "support/sim_machine.hpp"

#include "support/utf16_bytes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

using namespace zz;
using namespace zz::games;
namespace fs = std::filesystem;

namespace {

// Kept as Windows paths because config_path is reported in that form. sim::host_path turns them
// into the real place on the test machine.
const std::string kLocal = "C:\\Users\\Test\\AppData\\Local";
const std::string kRoaming = "C:\\Users\\Test\\AppData\\Roaming";
const std::string kProfile = "C:\\Users\\Test";
const std::string kSteam = "D:\\Steam";

// Gives the tests one set of roots and a backup folder, with short forms of scan, apply and
// restore that pass both along.
class GameConfigs : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // The Steam library is on another drive than the user's folders, so its games are found
        // through the library list.
        roots_ = {kLocal, kRoaming, kProfile, {kSteam}};
        // Unlike the roots, this is already a host path, so tests can check it directly with
        // fs::exists.
        backups_ = sim::host_path("C:\\Users\\Test\\AppData\\Local\\ZizirurIzudur\\game_config_backups");
    }
    // Returns the host path for later use with read and age. Binary mode keeps line breaks and
    // marks exactly as given, which the byte comparisons depend on.
    static fs::path write(const std::string& windows_path, const std::string& bytes) {
        const auto p = sim::host_path(windows_path);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Looks at the files and processes afresh on each call, so a change made between two calls is
    // seen.
    std::vector<GameConfigEntry> scan() const { return scan_game_configs(roots_, backups_); }
    GameConfigEntry row(const std::string& id) const {
        for (auto& e : scan())
            if (e.game_id == id) return e;
        // Records the failure but goes on with an empty entry, so the caller's own checks still
        // run and report.
        ADD_FAILURE() << id;
        return {};
    }
    Result<std::vector<GameConfigEntry>> apply(const std::string& id) {
        return apply_game_config(id, roots_, backups_);
    }
    Result<std::vector<GameConfigEntry>> restore(const std::string& id) {
        return restore_game_config(id, roots_, backups_);
    }

    GameConfigRoots roots_;
    fs::path backups_;
};

// Sets the modification time directly. Where the newest file or folder wins, the tests need clear
// distances without waiting for the clock.
void age(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

} // namespace

TEST(GameConfigEditors, IniKeysReplacedWithoutIndentOrAddedInTheirSection) {
    const std::string ini = "[/Script/FortniteGame.FortGameUserSettings]\r\n"
                            "  bUseVSync=True\r\n"
                            "bMotionBlur=True\r\n"
                            "\r\n"
                            "[ScalabilityGroups]\r\n"
                            "sg.ShadowQuality=3\r\n"
                            "\r\n"
                            "[/Script/Engine.GameUserSettings]\r\n"
                            "bUseDynamicResolution=False\r\n";
    // The profile's keys lead a missing one to its section through a related line already in the
    // file. bLatencyTweak1 lands below bMotionBlur, and sg.TextureQuality below sg.ShadowQuality
    // instead of at the end of the file.
    const std::vector<std::string_view> keys = {"bUseVSync", "bMotionBlur", "bLatencyTweak1",
                                                "sg.ShadowQuality", "sg.TextureQuality"};
    // The line exists, so it is replaced where it stands, and its two spaces of indent are
    // dropped.
    auto out = set_ini_value(ini, "bUseVSync", '=', "False", keys);
    out = set_ini_value(out, "bLatencyTweak1", '=', "True", keys);
    out = set_ini_value(out, "sg.TextureQuality", '=', "2", keys);
    EXPECT_EQ(out, "[/Script/FortniteGame.FortGameUserSettings]\r\n"
                   "bUseVSync=False\r\n"
                   "bMotionBlur=True\r\n"
                   "bLatencyTweak1=True\r\n"
                   "\r\n"
                   "[ScalabilityGroups]\r\n"
                   "sg.ShadowQuality=3\r\n"
                   "sg.TextureQuality=2\r\n"
                   "\r\n"
                   "[/Script/Engine.GameUserSettings]\r\n"
                   "bUseDynamicResolution=False\r\n");

    // Without sections, or without a related line, a missing key is the new last line,
    // in the file's own line break, and a file without a final break stays without.
    EXPECT_EQ(set_ini_value("a=1\nb=2", "bUseVSync", '=', "False"), "a=1\nb=2\nbUseVSync=False");
    EXPECT_EQ(set_ini_value("a=1\nb=2\n", "bUseVSync", '=', "False"), "a=1\nb=2\nbUseVSync=False\n");
    // An empty text has no line break to copy, so the new line ends without one.
    EXPECT_EQ(set_ini_value("", "maxFps", ':', "260"), "maxFps:260");
    // The separator must follow the key at once.
    EXPECT_EQ(set_ini_value("VSyncX=1\r\n", "VSync", '=', "0"), "VSyncX=1\r\nVSync=0\r\n");
}

TEST(GameConfigEditors, QuotedCvarsCodPlayerCfgAndXml) {
    // The name is compared up to its closing quote, so setting.mat_vsync_mode stays as it is. The
    // tabs between name and value are kept.
    EXPECT_EQ(set_quoted_cvar("{\n\t\"setting.mat_vsync\"\t\t\"1\"\n\t\"setting.mat_vsync_mode\" \"1\"\n}\n",
                              "setting.mat_vsync", "0"),
              "{\n\t\"setting.mat_vsync\"\t\t\"0\"\n\t\"setting.mat_vsync_mode\" \"1\"\n}\n");
    // A cvar that is not in the file is not added, unlike a missing key in an ini file.
    EXPECT_EQ(set_quoted_cvar("\"a\" \"1\"\r\n", "setting.r_low_latency", "2"), "\"a\" \"1\"\r\n");

    // Only the value changes: the numbers after "@" and the trailing remark stay. The second line
    // has no "=" and is left alone.
    EXPECT_EQ(set_cod_player_value("VSync@0;1;2 = enabled // vertical sync\r\nVSync@1 enabled\r\n", "VSync",
                                   "disabled"),
              "VSync@0;1;2 = disabled // vertical sync\r\nVSync@1 enabled\r\n");
    // VSyncInMenu begins with the key but is a different setting.
    EXPECT_EQ(set_cod_player_value("  VSyncInMenu@0 = enabled\n", "VSync", "disabled"),
              "  VSyncInMenu@0 = enabled\n");

    // As in ini files, a replaced line loses its indent and a missing key becomes the new last
    // line.
    EXPECT_EQ(set_cfg_value("  gc.buffer \"256\"\r\nfps.limit \"60\"\r\n", "gc.buffer", "4096"),
              "gc.buffer \"4096\"\r\nfps.limit \"60\"\r\n");
    EXPECT_EQ(set_cfg_value("fps.limit \"60\"\n", "physics.steps", "60"),
              "fps.limit \"60\"\nphysics.steps \"60\"\n");

    const std::string xml = "<Settings>\n  <ShadowQuality value=\"3\" />\n  <ShadowQuality value=\"1\" />\n"
                            "  <ShadowQuality value=\"0\" />\n  <ShadowQuality value=\"2\" />\n</Settings>";
    // The value works as an upper limit for each element: 3 and 2 come down to 1, while 1 and 0
    // stay, so a player's lower setting is not raised.
    EXPECT_EQ(set_xml_value(xml, "ShadowQuality", "1"),
              "<Settings>\n  <ShadowQuality value=\"1\" />\n  <ShadowQuality value=\"1\" />\n"
              "  <ShadowQuality value=\"0\" />\n  <ShadowQuality value=\"1\" />\n</Settings>");
}

// Decoding and encoding again has to give the same bytes, including the byte order mark, or a
// restored or edited file would differ where nobody changed it.
TEST(GameConfigEditors, TextFormsRoundTrip) {
    struct Case {
        const char* name;
        std::string raw;
        SettingsText::Encoding encoding;
    };
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end. The literal is split after the mark because the letter "a" would otherwise be read as
    // part of the hex escape.
    const std::string le16("\xFF\xFE"
                           "a\0=\0\xFC\0\r\0\n\0",
                           12);
    // Split before the "1" for a similar reason: "\01" would be a single octal escape.
    const std::string utf16be("\xFE\xFF"
                              "\0a\0=\0"
                              "1",
                              8);
    const std::vector<Case> cases = {
        {"plain", "a=1\n", SettingsText::Encoding::bytes},
        {"utf-8 bom",
         "\xEF\xBB\xBF"
         "a=1\r\n",
         SettingsText::Encoding::bytes},
        {"ansi umlaut", "Name=M\xFCller\r\n", SettingsText::Encoding::bytes},
        {"utf-16le", le16, SettingsText::Encoding::utf16le},
        {"utf-16be", utf16be, SettingsText::Encoding::utf16be},
    };
    for (const auto& c : cases) {
        auto t = decode_settings_text(c.raw);
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->encoding, c.encoding) << c.name;
        // UTF-8 with a mark and ANSI text both count as bytes, so the single byte of the umlaut
        // comes back without conversion.
        EXPECT_EQ(encode_settings_text(*t), c.raw) << c.name;
    }
    // The body is UTF-8 without the mark: the one UTF-16 unit 0x00FC becomes the two bytes C3 BC.
    EXPECT_EQ(decode_settings_text(le16)->body, "a=\xC3\xBC\r\n");
    // After the mark one byte is left, half a UTF-16 unit, so the text is refused.
    EXPECT_FALSE(decode_settings_text(std::string("\xFF\xFE"
                                                  "a",
                                                  3)));
}

TEST(GameConfigEditors, CodWorkerCount) {
    struct Case {
        bool vcache, hybrid;
        std::uint64_t physical;
        int gaming_cores;
        std::uint32_t expected;
    };
    // Without special cores, 16 physical cores give 10 workers, 8 give 7 and 4 give 4; a count of
    // 0 also gives 4. With 3D V-Cache or hybrid cores the total no longer decides: 16 and 24 both
    // give 7.
    for (const auto& c : std::vector<Case>{{false, false, 16, 0, 10},
                                           {false, false, 4, 0, 4},
                                           {false, false, 0, 0, 4},
                                           {false, false, 8, 0, 7},
                                           {true, false, 16, 0, 7},
                                           {false, true, 24, 8, 7}}) {
        optimizer::CpuProfile cpu;
        cpu.has_3d_vcache_asymmetry = c.vcache;
        cpu.has_hybrid_efficiency_classes = c.hybrid;
        cpu.physical_cores = c.physical;
        // Marks the first gaming_cores of 16 entries. The physical count is set separately, so the
        // case with 24 cores also has 16 entries.
        for (int i = 0; i < 16; ++i) {
            optimizer::CpuCoreInfo core;
            core.recommended_for_gaming = i < c.gaming_cores;
            cpu.cores.push_back(core);
        }
        EXPECT_EQ(cod_worker_count(cpu), c.expected) << c.physical << " " << c.gaming_cores;
    }
}

TEST_F(GameConfigs, CallOfDutyTakesTheNewestCandidate) {
    const auto options =
        write(kProfile + "\\Documents\\Call of Duty\\players\\options.4.cod24.cst", "VSync = \"true\"\n");
    const auto player =
        write(kLocal + "\\Activision\\Call of Duty\\players\\s.1.0.cod24.txt0", "VSync@0 = enabled\n");
    // Not aged below, so it is the newest of the three files. It is passed over because of its
    // name and not its time.
    write(kProfile + "\\Documents\\Call of Duty\\players\\Options.9.cod24.cst", "");
    age(options, 100);
    age(player, 50);
    EXPECT_EQ(row("cod").config_path, kLocal + "\\Activision\\Call of Duty\\players\\s.1.0.cod24.txt0");
    // Now 200 seconds old against 100, the player file loses to the options file.
    age(player, 200);
    EXPECT_EQ(row("cod").config_path, kProfile + "\\Documents\\Call of Duty\\players\\options.4.cod24.cst");

    // Compared in lower case, so a name in capitals counts; the capital "O" above does not.
    const auto upper = write(kLocal + "\\Activision\\Call of Duty\\players\\S.1.0.COD24.TXT1", "");
    age(upper, 10);
    // The path is reported in the file's own spelling, although the match ignores case.
    EXPECT_EQ(row("cod").config_path, kLocal + "\\Activision\\Call of Duty\\players\\S.1.0.COD24.TXT1");
}

TEST_F(GameConfigs, RobloxTakesTheNewestVersionFolderWithThePlayer) {
    const std::string versions = kLocal + "\\Roblox\\Versions\\";
    write(versions + "version-a\\RobloxPlayerBeta.exe", "MZ");
    write(versions + "version-b\\RobloxPlayerBeta.exe", "MZ");
    // The newest folder, since it is not aged, but it holds no player and must not be chosen.
    write(versions + "version-c\\RobloxStudioBeta.exe", "MZ");
    // The time of the folder counts, not that of the program in it. It is set after the files are
    // written, because creating a file renews the folder's time.
    age(sim::host_path(versions + "version-a"), 100);
    age(sim::host_path(versions + "version-b"), 50);
    const auto e = row("roblox");
    EXPECT_TRUE(e.detected); // no ClientAppSettings.json yet
    // A new settings file would be created at this path, so it is reported even though neither the
    // file nor its folder exists.
    EXPECT_EQ(e.config_path, versions + "version-b\\ClientSettings\\ClientAppSettings.json");
    EXPECT_FALSE(e.optimized);
}

TEST_F(GameConfigs, MissingVariablesMeanNotFoundAndDetectedGamesComeFirst) {
    // The files are created in the order Minecraft, Apex, Fortnite. The list below comes in its
    // own fixed order, with the games found ahead of the rest.
    write(kRoaming + "\\.minecraft\\options.txt", "maxFps:120\n");
    write(kProfile + "\\Saved Games\\Respawn\\Apex\\local\\videoconfig.txt", "\"VideoConfig\"\n{\n}\n");
    write(kLocal + "\\FortniteGame\\Saved\\Config\\WindowsClient\\GameUserSettings.ini", "bUseVSync=True\n");
    auto list = scan();
    ASSERT_EQ(list.size(), 11u);
    EXPECT_EQ(list[0].game_id, "fortnite");
    EXPECT_EQ(list[1].game_id, "apex");
    EXPECT_EQ(list[2].game_id, "minecraft");
    EXPECT_EQ(list[3].game_id, "cod");
    EXPECT_FALSE(list[3].detected);
    // A game that is not found keeps its row, with an empty path.
    EXPECT_EQ(list[3].config_path, "");
    EXPECT_EQ(list[4].game_id, "rust"); // no Steam library holds it
    EXPECT_FALSE(list[4].detected);

    // A variable that is not set leaves its games not found, never relative.
    roots_.local_app_data.reset();
    roots_.user_profile.reset();
    list = scan();
    // Minecraft lies below the roaming folder, whose variable is still set, so it moves to the
    // front as the one game found.
    EXPECT_EQ(list[0].game_id, "minecraft");
    for (const auto& e : list)
        if (e.game_id != "minecraft") {
            EXPECT_FALSE(e.detected) << e.game_id;
            EXPECT_EQ(e.config_path, "") << e.game_id;
        }
    // Looking does not create the backup folder.
    EXPECT_FALSE(fs::exists(backups_));
}

TEST_F(GameConfigs, AProfileOfARunningGameSaysSo) {
    // The built-in machine runs cs2.exe; GTA V starts as GTA5.EXE.
    auto running = [&](const std::string& id) { return row(id).running; };
    // No settings file is written in this test, so the running flag does not depend on a file
    // being found.
    EXPECT_TRUE(running("cs2"));
    EXPECT_FALSE(running("gtav"));
    machine([](sim::Machine& m) {
        sim::Process p;
        p.pid = 9500;
        p.name = "GTA5.EXE";
        m.processes.push_back(p);
    });
    EXPECT_TRUE(running("gtav"));
    EXPECT_FALSE(running("fortnite"));
    // The flag has to reach the JSON form of the row as well.
    EXPECT_EQ(Json(row("gtav"))["running"], true);
}

// Takes each profile through the whole cycle: apply, apply again, restore. The originals differ in
// encoding, line breaks and format, so a conversion on the way would show in the final comparison.
TEST_F(GameConfigs, ProfilesAppliedAndRestoredByteForByte) {
    struct Fixture {
        std::string id;
        std::string path;
        std::string original;
        // Pieces instead of the whole text, because a profile may add more lines than the ones
        // checked here.
        std::vector<std::string> expected; // pieces of the applied file
    };
    const std::string bom = "\xEF\xBB\xBF";
    // Some originals are odd on purpose: the GTA V file mixes both kinds of line break and Marvel
    // Rivals uses UTF-16. In the Roblox file "Zeta" stands first and moves to the end when the
    // members are written sorted, so its order can come back from the backup alone.
    const std::vector<Fixture> fixtures = {
        {"fortnite",
         kLocal + "\\FortniteGame\\Saved\\Config\\WindowsClient\\GameUserSettings.ini",
         bom + "[/Script/FortniteGame.FortGameUserSettings]\r\nbUseVSync=True\r\n\r\n[ScalabilityGroups]\r\n"
               "sg.ShadowQuality=3\r\n",
         {bom + "[/Script/FortniteGame.FortGameUserSettings]\r\nbUseVSync=False\r\nbMotionBlur=False\r\n",
          "[ScalabilityGroups]\r\nsg.ShadowQuality=0\r\nsg.AntiAliasingQuality=0\r\n",
          "sg.TextureQuality=2\r\n"}},
        {"valorant",
         kLocal + "\\VALORANT\\Saved\\Config\\abc-eu\\Windows\\GameUserSettings.ini",
         "[ScalabilityGroups]\nsg.ShadowQuality=2\n[/Script/"
         "ShooterGame.ShooterGameUserSettings]\nbUseVSync=True\n",
         {"[ScalabilityGroups]\nsg.ShadowQuality=0\nsg.PostProcessQuality=0\n",
          "UserSettings]\nbUseVSync=False\n"}},
        {"marvel_rivals",
         kLocal + "\\Marvel\\Saved\\Config\\Windows\\GameUserSettings.ini",
         zz::testing::utf16le_file("[S]\r\nbUseVSync=True\r\n"),
         {zz::testing::utf16le_file("[S]\r\nbUseVSync=False\r\nbMotionBlur=False\r\n")}},
        {"r6siege",
         kProfile + "\\Documents\\My Games\\Rainbow Six - Siege\\0f1e2d\\GameSettings.ini",
         "[DISPLAY]\r\nVSync=1\r\n\r\n[GRAPHICS]\r\nShadowQuality=3\r\n",
         {"[DISPLAY]\r\nVSync=0\r\nUseReflex=2\r\n\r\n[GRAPHICS]\r\nShadowQuality=0\r\nAmbientOcclusion="
          "0\r\n"}},
        {"minecraft",
         kRoaming + "\\.minecraft\\options.txt",
         "version:3465\nmaxFps:120\n",
         {"version:3465\nmaxFps:260\nenableVsync:false\n", "ao:false\n"}},
        {"cs2",
         kSteam + "\\userdata\\1234\\730\\local\\cfg\\cs2_video.txt",
         "\"video.cfg\"\n{\n\t\"setting.mat_vsync\"\t\t\"1\"\n}\n",
         {"\t\"setting.mat_vsync\"\t\t\"0\"\n}\n"}},
        {"apex",
         kProfile + "\\Saved Games\\Respawn\\Apex\\local\\videoconfig.txt",
         "\"VideoConfig\"\r\n{\r\n\t\"setting.csm_enabled\"\t\t\"1\"\r\n}\r\n",
         {"\"setting.csm_enabled\"\t\t\"0\"\r\n"}},
        {"rust",
         kSteam + "\\steamapps\\common\\Rust\\cfg\\client.cfg",
         "graphics.vsync \"1\"\r\n",
         {"graphics.vsync \"0\"\r\ngc.buffer \"4096\"\r\n", "physics.steps \"60\"\r\n"}},
        {"gtav",
         kProfile + "\\Documents\\Rockstar Games\\GTA V\\settings.xml",
         "<Settings>\r\n  <PostFX value=\"3\" />\n  <VSync value=\"1\" />\r\n</Settings>\r\n",
         {"<Settings>\r\n  <PostFX value=\"0\" />\n  <VSync value=\"1\" />\r\n</Settings>\r\n"}},
        {"cod",
         kProfile + "\\Documents\\Call of Duty\\players\\options.4.cod24.cst",
         "VSync = \"true\"\r\nVideoMemoryScale = \"1.0\"\r\n",
         {"VSync = \"false\"\r\nVideoMemoryScale = \"0.80\"\r\n"}},
        {"roblox",
         kLocal + "\\Roblox\\Versions\\version-1\\ClientSettings\\ClientAppSettings.json",
         bom + "{\r\n  \"Zeta\": 1,\r\n  \"DFIntTaskSchedulerTargetFps\": 60\r\n}\r\n",
         {bom + "{\r\n  \"DFIntTaskSchedulerTargetFps\": 240,\r\n  \"DFIntTextureQualityOverride\": 2,\r\n",
          "  \"Zeta\": 1\r\n}\r\n"}},
    };
    // Roblox is found by its player program, so this has to exist before the loop reaches that
    // profile.
    write(kLocal + "\\Roblox\\Versions\\version-1\\RobloxPlayerBeta.exe", "MZ");
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.id);
        const auto file = write(f.path, f.original);
        auto applied = apply(f.id);
        ASSERT_TRUE(applied) << applied.error();
        const auto once = read(file);
        for (const auto& piece : f.expected)
            EXPECT_NE(once.find(piece), std::string::npos) << once;
        const auto e = row(f.id);
        EXPECT_TRUE(e.detected && e.optimized && e.has_backup);
        // A second apply keeps the first backup.
        ASSERT_TRUE(apply(f.id));
        // The second apply works on a file that is already tuned and must not change it further.
        EXPECT_EQ(read(file), once);
        // The backup still holds the player's text. Had the second apply replaced it, a restore
        // would bring back tuned settings.
        EXPECT_EQ(read(game_config_backup_path(backups_, f.id)), f.original);
        auto restored = restore(f.id);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(read(file), f.original);
        // A restore uses the backup up, so the next apply starts from the player's file again.
        EXPECT_FALSE(fs::exists(game_config_backup_path(backups_, f.id)));
        EXPECT_FALSE(row(f.id).has_backup);
    }
}

TEST_F(GameConfigs, ABackupIsOnlyEverWrittenBackOntoTheFileItWasTakenOf) {
    // Call of Duty keeps two kinds of file; the newest one is the game's.
    const std::string first_path = kProfile + "\\Documents\\Call of Duty\\players\\options.4.cod24.cst";
    const std::string second_path = kLocal + "\\Activision\\Call of Duty\\players\\s.1.0.cod24.txt0";
    const auto first = write(first_path, "VSync = \"true\"\n");
    age(first, 100);
    ASSERT_TRUE(apply("cod"));
    // Kept to prove later that restoring the second file leaves this one tuned.
    const auto first_tuned = read(first);
    // The game now writes the other kind of file.
    const auto second = write(second_path, "VSync@0 = enabled\n");
    // Applying rewrote the first file and made it new again. It is aged once more so that the
    // second file is clearly the newest.
    age(first, 100);
    EXPECT_EQ(row("cod").config_path, second_path);
    // The state belongs to the file now in use, which is not tuned, while the backup of the other
    // file still counts for the game.
    EXPECT_FALSE(row("cod").optimized);
    EXPECT_TRUE(row("cod").has_backup);
    // A restore now would put the first file's content over the player's second file.
    const auto refused = restore("cod");
    ASSERT_FALSE(refused);
    // The message, in German, tells the player that the backup is kept, and the next lines check
    // that both the backup and the second file are intact.
    EXPECT_NE(refused.error().find("Sicherung bleibt erhalten"), std::string::npos) << refused.error();
    EXPECT_EQ(read(second), "VSync@0 = enabled\n");
    EXPECT_TRUE(fs::exists(game_config_backup_path(backups_, "cod")));
    // Applying again backs the second file up first; its restore gives it back.
    ASSERT_TRUE(apply("cod"));
    EXPECT_NE(read(second), "VSync@0 = enabled\n");
    EXPECT_TRUE(row("cod").optimized);
    // Two backups exist at this point. The one taken from the current file is used, and the first
    // file's stays for later.
    ASSERT_TRUE(restore("cod"));
    EXPECT_EQ(read(second), "VSync@0 = enabled\n");
    EXPECT_EQ(read(first), first_tuned);
    // Once the first file is the game's again, its own backup comes back onto it.
    age(second, 300);
    ASSERT_TRUE(restore("cod"));
    EXPECT_EQ(read(first), "VSync = \"true\"\n");
    EXPECT_FALSE(row("cod").has_backup);
}

// The attribute must not stop the profile or the restore, and it has to be set again after both
// writes.
TEST_F(GameConfigs, ReadOnlyFileIsWrittenAndStaysReadOnly) {
    const auto file = write(kLocal + "\\FortniteGame\\Saved\\Config\\WindowsClient\\GameUserSettings.ini",
                            "bUseVSync=True\r\n");
    ASSERT_TRUE(platform::set_file_read_only(file, true));
    ASSERT_TRUE(apply("fortnite"));
    // The first 17 characters are this line with its break. The lines that the profile adds behind
    // it are not of interest here.
    EXPECT_EQ(read(file).substr(0, 17), "bUseVSync=False\r\n");
    EXPECT_EQ(platform::file_read_only(file), true);
    ASSERT_TRUE(restore("fortnite"));
    EXPECT_EQ(read(file), "bUseVSync=True\r\n");
    EXPECT_EQ(platform::file_read_only(file), true);
}

TEST_F(GameConfigs, RobloxFileCreatedByTheProfileIsTheOnlyOneRestoreRemoves) {
    write(kLocal + "\\Roblox\\Versions\\version-1\\RobloxPlayerBeta.exe", "MZ");
    const auto file =
        sim::host_path(kLocal + "\\Roblox\\Versions\\version-1\\ClientSettings\\ClientAppSettings.json");

    ASSERT_TRUE(apply("roblox"));
    // With no file to take a style from, the text has plain line feeds, sorted members and no
    // final break.
    EXPECT_EQ(read(file),
              "{\n  \"DFIntTaskSchedulerTargetFps\": 240,\n  \"DFIntTextureQualityOverride\": 2,\n"
              "  \"FFlagDebugGraphicsPreferD3D11\": true,\n  \"FFlagDisablePostFx\": true,\n"
              "  \"FIntFRMMaxGrassDistance\": 0,\n  \"FIntFRMMinGrassDistance\": 0\n}");
    // There was no original, so there is nothing to copy. The row still reports a backup, because
    // a restore can undo the creation by deleting the file.
    EXPECT_FALSE(fs::exists(game_config_backup_path(backups_, "roblox")));
    auto e = row("roblox");
    EXPECT_TRUE(e.optimized && e.has_backup);
    // Applying again does not take the created file for the player's own.
    ASSERT_TRUE(apply("roblox"));
    EXPECT_FALSE(fs::exists(game_config_backup_path(backups_, "roblox")));
    ASSERT_TRUE(restore("roblox"));
    // With no earlier file to bring back, restoring means removing the created one.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(row("roblox").has_backup);

    // The player's own file, with no backup, is never deleted.
    write(kLocal + "\\Roblox\\Versions\\version-1\\ClientSettings\\ClientAppSettings.json", "{\"Mine\":1}");
    // The restore above ended the record of the created file, so this new one counts as the
    // player's although it has the same path.
    auto refused = restore("roblox");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No original backup found for this game.");
    EXPECT_EQ(read(file), "{\"Mine\":1}");

    // An invalid file is replaced by the six members; its backup keeps it as it was.
    write(kLocal + "\\Roblox\\Versions\\version-1\\ClientSettings\\ClientAppSettings.json", "{oops");
    ASSERT_TRUE(apply("roblox"));
    EXPECT_EQ(read(file).find("Mine"), std::string::npos);
    // The broken text is kept byte for byte, so even a file that cannot be parsed can be brought
    // back.
    EXPECT_EQ(read(game_config_backup_path(backups_, "roblox")), "{oops");
}

TEST_F(GameConfigs, RobloxFileChangedAfterItWasCreatedIsKept) {
    write(kLocal + "\\Roblox\\Versions\\version-1\\RobloxPlayerBeta.exe", "MZ");
    ASSERT_TRUE(apply("roblox"));
    // The content no longer matches what the profile wrote. Deleting it as a created file would
    // lose the player's changes, so the restore refuses.
    const auto file = write(kLocal + "\\Roblox\\Versions\\version-1\\ClientSettings\\ClientAppSettings.json",
                            "{\"Edited\":1}");
    EXPECT_FALSE(restore("roblox"));
    EXPECT_EQ(read(file), "{\"Edited\":1}");
}

TEST_F(GameConfigs, FailuresNameTheCauseAndChangeNothing) {
    // Ids are compared exactly, without folding case or trimming. The message repeats the id as
    // passed, which explains the two spaces in the next one.
    EXPECT_EQ(apply("Fortnite").error(), "Unknown game profile: Fortnite");
    EXPECT_EQ(restore(" cod").error(), "Unknown game profile:  cod");
    // A known game without a file fails with its display name and a hint, not as an unknown
    // profile.
    EXPECT_EQ(apply("gtav").error(), "GTA V: not found on this PC yet (launch the game at least once).");
    const auto file = write(kRoaming + "\\.minecraft\\options.txt", "maxFps:120\n");
    EXPECT_EQ(restore("minecraft").error(), "No original backup found for this game.");

    // The backup cannot be written: the game's file is left alone.
    machine([](sim::Machine& m) { m.faults["WriteFile"] = {112, 1}; });
    // The backup is written before the game's file is touched, so a failure there ends the profile
    // with nothing changed.
    auto failed = apply("minecraft");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Backup failed: ")) << failed.error();
    EXPECT_EQ(read(file), "maxFps:120\n");
    // The failed attempt must not leave a partial file that would later pass for a backup.
    EXPECT_FALSE(row("minecraft").has_backup);
}

TEST_F(GameConfigs, FileBehindAJunctionIsRefused) {
    write("C:\\Elsewhere\\options.txt", "maxFps:120\n");
    // The junction is created inside this folder, so the folder has to exist first.
    fs::create_directories(sim::host_path(kRoaming));
    ASSERT_TRUE(platform::create_junction(sim::host_path(kRoaming + "\\.minecraft"),
                                          sim::host_path("C:\\Elsewhere")));
    // The scan still finds the file through the junction; the refusal comes when the profile would
    // write to it.
    EXPECT_TRUE(row("minecraft").detected);
    auto refused = apply("minecraft");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("link or junction"), std::string::npos) << refused.error();
    EXPECT_EQ(read(sim::host_path("C:\\Elsewhere\\options.txt")), "maxFps:120\n");
    // The link is checked before the backup is taken, so not even the backup folder is created.
    EXPECT_FALSE(fs::exists(backups_));
}
