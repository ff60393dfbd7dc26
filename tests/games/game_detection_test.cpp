/*
 * Checks how the detection picks a game out of a snapshot of process rows. The tests cover the
 * name tables, the ranking that find_game_process applies to known games, fullscreen foreground
 * programs and heavy processes, and the match of a game's adapter against the integrated GPU. Rows
 * and adapters are built by hand and passed in, so the tests share no state and can run in any
 * order.
 */
#include "games/game_detection.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/vram_monitor.hpp"

#include <gtest/gtest.h>

using namespace zz;
using optimizer::GpuAdapterInfo;
using optimizer::LiveProcessInfo;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Sizes are given in MiB. The default working set of 0 keeps a row out of the heavy-process tier,
// so the rows meant for that tier pass 600 explicitly.
LiveProcessInfo row(std::uint32_t pid, std::string name, std::uint64_t vram_mib, std::uint64_t ws_mib = 0,
                    std::string category = "Spiele / Apps", bool reclaimable = false) {
    LiveProcessInfo p;
    p.pid = pid;
    p.name = std::move(name);
    p.dedicated_vram_bytes = vram_mib * MiB;
    p.ram_working_set_bytes = ws_mib * MiB;
    p.category = std::move(category);
    p.reclaimable = reclaimable;
    return p;
}

} // namespace

// The known-game and non-game tables ignore case and surrounding blanks but want the full file
// name: "cs2" without its extension is not found.
TEST(GameDetection, NameTablesTrimForLookupButNotForComparison) {
    EXPECT_TRUE(games::is_known_game_exe(" CS2.EXE "));
    EXPECT_TRUE(games::is_non_game_process("\u00a0Chrome.exe"));
    EXPECT_TRUE(games::is_non_game_process("ZizirurIzudur.exe"));
    EXPECT_FALSE(games::is_non_game_process("cs2.exe"));
    EXPECT_FALSE(games::is_known_game_exe("cs2"));
    EXPECT_FALSE(games::is_user_process("EXPLORER.EXE"));
    EXPECT_FALSE(games::is_user_process("csrss.exe"));
    // The leading blank makes this a different name from the refused explorer.exe: is_user_process
    // folds case but does not trim.
    EXPECT_TRUE(games::is_user_process(" explorer.exe"));
    EXPECT_TRUE(games::is_user_process("cs2.exe"));
    // A foreground name with blanks does not equal the snapshot's name.
    EXPECT_FALSE(games::find_game_process({row(1, "cs2.exe", 0)}, false, std::string(" CS2.EXE ")));
}

TEST(GameDetection, TiersAsTable) {
    using Rows = std::vector<LiveProcessInfo>;
    struct Case {
        const char* what;
        Rows rows;
        bool fullscreen;
        std::optional<std::string> foreground;
        std::optional<std::uint32_t> pid;
    };
    // Being in the foreground only waives the 32 MiB minimum of a known game; it does not outrank
    // another known game that holds more memory. In the fullscreen cases 250 and 300 MiB are
    // enough and 100 is not, which is why pid 6 is found behind pid 5.
    const Case cases[] = {
        {"foreground known game needs no video memory", {row(1, "cs2.exe", 0)}, false, "CS2.exe", 1},
        {"a second known game with 100 MiB wins over it",
         {row(1, "cs2.exe", 0), row(2, "dota2.exe", 100)},
         false,
         "cs2.exe",
         2},
        {"tie: the earlier row wins", {row(1, "cs2.exe", 64), row(2, "dota2.exe", 64)}, false, {}, 1},
        {"background known game with 31 MiB is no candidate", {row(1, "cs2.exe", 31)}, false, {}, {}},
        {"at exactly 32 MiB it is", {row(1, "cs2.exe", 32)}, false, {}, 1},
        {"fullscreen foreground outside the tables at 250 MiB",
         {row(5, "MYGAME.EXE", 250)},
         true,
         "mygame.exe",
         5},
        {"not without the fullscreen flag", {row(5, "MYGAME.EXE", 250)}, false, "mygame.exe", {}},
        {"a browser in fullscreen is skipped", {row(5, "chrome.exe", 900, 300)}, true, "chrome.exe", {}},
        {"the first row with enough memory of the foreground's name",
         {row(5, "mygame.exe", 100), row(6, "mygame.exe", 300)},
         true,
         "mygame.exe",
         6},
        {"heavy process outside both tables", {row(7, "engine.exe", 2048, 600)}, false, {}, 7},
        {"heavy video memory but small working set", {row(7, "engine.exe", 2048, 400)}, false, {}, {}},
        {"Windows system category", {row(7, "engine.exe", 2048, 600, "System / Windows")}, false, {}, {}},
        {"reclaimable", {row(7, "engine.exe", 2048, 600, "Spiele / Apps", true)}, false, {}, {}},
        {"non-game heavy process", {row(7, "blender.exe", 2048, 600)}, false, {}, {}},
        {"heaviest wins, ties keep the earlier",
         {row(7, "a.exe", 500, 600), row(8, "b.exe", 900, 600), row(9, "c.exe", 900, 600)},
         false,
         {},
         8},
        {"empty list", {}, true, "x.exe", {}},
    };
    for (const auto& c : cases) {
        auto found = games::find_game_process(c.rows, c.fullscreen, c.foreground);
        // An ASSERT, because *c.pid below may only be read when both sides agree that there is a
        // result.
        ASSERT_EQ(found.has_value(), c.pid.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->first, *c.pid) << c.what;
            // The name returned must be the row's own spelling: MYGAME.EXE is matched by the
            // foreground name mygame.exe but comes back in capitals.
            for (const auto& r : c.rows)
                if (r.pid == *c.pid) {
                    EXPECT_EQ(found->second, r.name) << c.what;
                }
        }
    }
}

TEST(GameDetection, GameOnIntegratedGraphics) {
    auto adapter = [](std::string name, std::string luid, bool integrated) {
        GpuAdapterInfo a;
        a.name = std::move(name);
        a.luid_key = std::move(luid);
        a.is_integrated = integrated;
        return a;
    };
    auto game = row(7, "cs2.exe", 100);
    // The adapter below spells the same LUID with E1A0, so the comparison must ignore case.
    game.gpu_luid = "0x00000000_0x0000e1a0";
    const std::vector<GpuAdapterInfo> both = {
        adapter("AMD Radeon(TM) Graphics", "0x00000000_0x0000E1A0", true),
        adapter("NVIDIA GeForce RTX 4080", "0x00000000_0x0000D2F5", false)};
    auto finding = games::detect_game_on_igpu(both, {game}, 7);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->first, "AMD Radeon(TM) Graphics");
    EXPECT_EQ(finding->second, "NVIDIA GeForce RTX 4080");

    // Pid 8 has no row in the list, so there is no adapter to judge.
    EXPECT_FALSE(games::detect_game_on_igpu(both, {game}, 8));
    EXPECT_FALSE(games::detect_game_on_igpu({both[0]}, {game}, 7)) << "integrated graphics only";
    EXPECT_FALSE(games::detect_game_on_igpu({}, {game}, 7));
    // The same game on the NVIDIA adapter's LUID: running on the discrete card is no finding.
    auto elsewhere = game;
    elsewhere.gpu_luid = "0x00000000_0x0000D2F5";
    EXPECT_FALSE(games::detect_game_on_igpu(both, {elsewhere}, 7));
    // Both LUIDs are now empty and would be equal as plain strings, so the empty value has to be
    // ruled out before comparing.
    auto no_luid = both;
    no_luid[0].luid_key.clear();
    auto empty_game = game;
    empty_game.gpu_luid.clear();
    EXPECT_FALSE(games::detect_game_on_igpu(no_luid, {empty_game}, 7)) << "an empty LUID never matches";
}
