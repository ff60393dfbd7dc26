// The games' audio settings files on the simulated machine: found, rewritten with a
// backup, and put back byte for byte.
#include "audio/game_audio_configs.hpp"
#include "audio/game_audio_files.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace zz::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kLocal = "C:\\Users\\Spieler\\AppData\\Local";
const std::string kSteam = "C:\\Program Files (x86)\\Steam";
const std::string kCodDir = kLocal + "\\Activision\\Call of Duty\\players";
const std::string kCs2Dir = kSteam + "\\steamapps\\common\\Counter-Strike Global Offensive\\game\\csgo\\cfg";
const std::string kRust = kSteam + "\\steamapps\\common\\Rust\\cfg\\client.cfg";
const std::string kFortnite = kLocal + "\\FortniteGame\\Saved\\Config\\WindowsClient\\GameUserSettings.ini";

// Binary mode keeps "\r\n" and "\n" on disk as given, which the byte-for-byte comparisons need,
// and trunc makes a second call on the same path replace the whole text. The return value is the
// host's path, so a test reads and removes the very file it wrote.
fs::path put(const std::string& windows_path, const std::string& text) {
    const auto p = sim::host_path(windows_path);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
}
std::string read(const fs::path& p) { return files::read_file(p).value_or("<none>"); }

class GameAudioTest : public testing::SimMachineTest {
  protected:
    // Clears the places where the tests put Call of Duty, CS2, Fortnite and Rust files, so that
    // "not found" can be tested and no file stays from an earlier test. The error codes are
    // dropped, because a path that is not there is already in the wanted state.
    void SetUp() override {
        SimMachineTest::SetUp();
        for (const auto& p : {kCodDir, kCs2Dir, kLocal + "\\FortniteGame"}) {
            std::error_code ec;
            fs::remove_all(sim::host_path(p), ec);
        }
        std::error_code ec;
        fs::remove(sim::host_path(kRust), ec);
    }
};

TEST(GameAudioEdits, LineRules) {
    // A key must match whole: MusicVolume is set, MusicVolumeBoost is not. Indentation, the "@0"
    // suffix, the trailing comment and the line's own line end stay, and only the value changes,
    // written with six decimals (0.8 becomes 0.350000). Commented-out lines and a key without "="
    // pass through untouched.
    EXPECT_EQ(apply_cod_audio_values("MusicVolume = 1.000000 // Music volume\nMusicVolumeBoost = 1\n"
                                     "  VoiceVolume@0 = 0.8\n// EffectsVolume = 0.5\nHitMarkersVolume\r\n"),
              "MusicVolume = 0.000000 // Music volume\nMusicVolumeBoost = 1\n  VoiceVolume@0 = 0.350000\n"
              "// EffectsVolume = 0.5\nHitMarkersVolume\r\n");
    // Keys that are there are rewritten in place with quoted values; the two that are missing,
    // audio.speakers and audio.game, are appended at the end.
    EXPECT_EQ(apply_rust_audio_values("audio.musicvolume 0.5\naudio.musicvolumemenu 1\n"),
              "audio.musicvolume \"0\"\naudio.musicvolumemenu \"0\"\naudio.speakers \"2\"\naudio.game \"1.0\"\n");
    // Into the user-settings section, not after the last one.
    EXPECT_EQ(apply_fortnite_audio_values("[/Script/FortniteGame.FortGameUserSettings]\r\nA=1\r\n\r\n[Other]\r\nB=2"),
              "[/Script/FortniteGame.FortGameUserSettings]\r\nA=1\r\nbEnable3DHeadphones=True\r\n\r\n[Other]\r\nB=2");
    // The key counts only inside the game's own section, so the same line under [Other] does not
    // read as on. In the next check the section is missing altogether, and the apply has to
    // produce one that reads as on although [Other] still says False.
    EXPECT_FALSE(fortnite_3d_headphones_on("[Other]\nbEnable3DHeadphones=True\n"));
    EXPECT_TRUE(fortnite_3d_headphones_on(apply_fortnite_audio_values("[Other]\nbEnable3DHeadphones=False\n")));
    // The last line has no line break, so one is added before the exec line; otherwise both would
    // run together into one command. With the line already there the text comes back unchanged,
    // which makes repeated applies harmless.
    EXPECT_EQ(add_cs2_exec_line("bind x y"), "bind x y\r\nexec tindrel_core_audio\r\n");
    EXPECT_EQ(add_cs2_exec_line("exec tindrel_core_audio\r\n"), "exec tindrel_core_audio\r\n");
}

// Apply twice, then restore: every fixture comes back byte for byte.
TEST_F(GameAudioTest, ApplyTwiceThenRestoreGivesTheFileBack) {
    // must_contain is looked for after the second apply, and text is what the restore must give
    // back.
    struct Case {
        const char* game;
        std::string path;
        std::string text;
        const char* must_contain;
    };
    // The fixtures vary what a careless rewrite would lose: "\n" against "\r\n", and files with
    // and without a line break at the end. Both warzone rows lead to the same options file.
    const Case cases[] = {
        {"warzone", kCodDir + "\\12345\\..\\options.4.cod24.cst",
         "// Call of Duty options\nMusicVolume@0 = 1.000000 // Music\nAudioWantedChannelsNumber@0 = 6\nlast = 1",
         "MusicVolume@0 = 0.000000 // Music"},
        {"warzone", kCodDir + "\\options.4.cod24.cst",
         "// comment\r\nWarTracksVolume = 0.5\r\nEffectsVolume = 0.2 // fx\r\n", "EffectsVolume = 1.000000 // fx\r\n"},
        {"rust", kRust, "audio.musicvolume \"0.3\"\naudio.musicvolumemenu \"0.7\"\ngraphics.fps 144",
         "audio.musicvolumemenu \"0\""},
        {"fortnite", kFortnite, "[/Script/FortniteGame.FortGameUserSettings]\r\nbEnable3DHeadphones=False\r\n",
         "bEnable3DHeadphones=True\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto file = put(c.path, c.text);
        // The second round meets a file that is already changed. If it were backed up again, the
        // restore would bring back the changed text and not the fixture's.
        for (int i = 0; i < 2; ++i) {
            auto r = apply_game_audio_config(c.game);
            ASSERT_TRUE(r) << r.error();
        }
        EXPECT_THAT(read(file), HasSubstr(c.must_contain));
        auto r = restore_game_audio_config(c.game);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read(file), c.text);
        // A successful restore uses up its backup. The file is then removed too, so the next row,
        // which may be for the same game, starts clean.
        EXPECT_FALSE(fs::exists(audio_backup_path(file)));
        fs::remove(file);
    }
}

TEST_F(GameAudioTest, Cs2AddsItsConfigAndExecLineAndTakesBothAway) {
    // Without a line break at the end, on purpose: the apply has to add one before its exec line,
    // and the restore has to take that away as well.
    const std::string autoexec = "bind mouse4 +voice";
    const auto file = put(kCs2Dir + "\\autoexec.cfg", autoexec);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(apply_game_audio_config("cs2"));
    EXPECT_EQ(read(file), autoexec + "\r\nexec tindrel_core_audio\r\n");
    EXPECT_EQ(read(sim::host_path(kCs2Dir + "\\tindrel_core_audio.cfg")), cs2_audio_config_text());
    // The list has a fixed order that the tests index into: entry 0 is Warzone, entry 1 is CS2.
    auto st = game_audio_config_statuses();
    EXPECT_TRUE(st[1].optimized);
    ASSERT_TRUE(restore_game_audio_config("cs2"));
    EXPECT_EQ(read(file), autoexec);
    EXPECT_FALSE(fs::exists(sim::host_path(kCs2Dir + "\\tindrel_core_audio.cfg")));
    // An autoexec.cfg that the apply made goes again.
    fs::remove(file);
    ASSERT_TRUE(apply_game_audio_config("cs2"));
    ASSERT_TRUE(restore_game_audio_config("cs2"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(GameAudioTest, FailedAutoexecWriteIsAnError) {
    put(kCs2Dir + "\\autoexec.cfg", "bind x y\r\n");
    // The config file and the backup go through; the autoexec write fails.
    machine([](sim::Machine& m) { m.faults["WriteFile"] = {5, 1, 2}; });
    auto r = apply_game_audio_config("cs2");
    // Cleared before the assertions, so that a failing ASSERT cannot leave the fault in place and
    // the checks below work on a machine that writes normally again.
    machine([](sim::Machine& m) { m.faults.clear(); });
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("CS2 Config Fehler: autoexec.cfg"));
    // The config file had already been written when the autoexec write failed. The apply takes it
    // away again, so a failure leaves no half-applied state.
    EXPECT_FALSE(fs::exists(sim::host_path(kCs2Dir + "\\tindrel_core_audio.cfg")));
    EXPECT_EQ(read(sim::host_path(kCs2Dir + "\\autoexec.cfg")), "bind x y\r\n");
}

// The game may write a newer options file after the apply: the restore still finds
// the backup of the older one.
TEST_F(GameAudioTest, WarzoneRestoreFindsTheBackupOfAnOlderFile) {
    const auto older = put(kCodDir + "\\options.4.cod24.cst", "MusicVolume = 1\n");
    ASSERT_TRUE(apply_game_audio_config("warzone"));
    const auto newer = put("C:\\Users\\Spieler\\Documents\\Call of Duty\\players\\s.1.0.cod24.txt0", "x = 1\n");
    // The time is set by hand because two files written one right after the other may carry almost
    // the same time, and the search picks the file with the latest write.
    fs::last_write_time(newer, fs::last_write_time(older) + std::chrono::hours(1));
    EXPECT_EQ(find_cod_config_file(), newer);
    // The backup belongs to the older file, so the status must look beyond the file that the
    // search returns now.
    EXPECT_TRUE(game_audio_config_statuses()[0].has_backup);
    ASSERT_TRUE(restore_game_audio_config("warzone"));
    EXPECT_EQ(read(older), "MusicVolume = 1\n");
    EXPECT_FALSE(fs::exists(audio_backup_path(older)));
}

// A file the game rewrote after the apply becomes the new backup before the next
// apply, so a restore brings back the game's newer settings.
TEST_F(GameAudioTest, FileRewrittenByTheGameGetsANewBackup) {
    const auto file = put(kRust, "audio.speakers \"6\"\n");
    ASSERT_TRUE(apply_game_audio_config("rust"));
    const std::string by_game = "audio.speakers \"6\"\ngraphics.fps 240\n";
    // Stands for the game saving its settings: the text now differs from what the apply wrote. Had
    // the first backup been kept, the restore would return one line and lose "graphics.fps 240".
    put(kRust, by_game);
    ASSERT_TRUE(apply_game_audio_config("rust"));
    ASSERT_TRUE(restore_game_audio_config("rust"));
    EXPECT_EQ(read(file), by_game);
}

TEST_F(GameAudioTest, ErrorsWithoutFilesOrBackups) {
    // The exact texts that reach the user. The first four depend on SetUp having removed the
    // files; the last one is refused by its name alone.
    const std::pair<const char*, const char*> apply[] = {
        {"warzone", "Keine Call of Duty / Warzone Konfigurationsdatei gefunden."},
        {"cs2", "Counter-Strike 2 cfg-Ordner nicht gefunden."},
        {"fortnite", "Fortnite GameUserSettings.ini nicht gefunden."},
        {"rust", "Rust client.cfg nicht gefunden."},
        {"valorant", "Unbekanntes Spiel: valorant"}};
    for (const auto& [game, error] : apply) {
        auto r = apply_game_audio_config(game);
        ASSERT_FALSE(r) << game;
        EXPECT_EQ(r.error(), error);
    }
    // The settings file is there now but was never applied, so the error has to be about the
    // backup and not about the file.
    put(kFortnite, "[x]\n");
    auto r = restore_game_audio_config("fortnite");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Kein Audio-Backup für Fortnite vorhanden.");
}

TEST_F(GameAudioTest, SteamLibrariesFromTheFolderList) {
    // The file itself holds doubled backslashes, which the C++ literal doubles once more: four in
    // the source are two in the file and one in the path. Entry "0" names the main Steam folder
    // again.
    put(kSteam + "\\steamapps\\libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n"
        "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"F:\\\\Games\\\\Steam\"\n\t}\n}\n");
    fs::create_directories(sim::host_path("F:\\Games\\Steam"));
    const auto roots = steam_library_roots();
    // Other roots may lie in between, so only a lower bound is checked, together with the order:
    // the main folder first, the library from the list last. The main folder must appear once
    // although it is also in the list.
    ASSERT_GE(roots.size(), 2u);
    EXPECT_EQ(roots.front(), sim::host_path(kSteam));
    EXPECT_EQ(roots.back(), sim::host_path("F:\\Games\\Steam"));
    EXPECT_EQ(std::ranges::count(roots, sim::host_path(kSteam)), 1);
}

} // namespace
} // namespace zz::audio
