/*
 * Checks the memory features on a simulated machine: reading the module data, choosing and
 * preloading game files, switching memory compression, finding games and the commands that expose
 * all this. The plain tests pin the rules and their limits with numbers. The simulated ones create
 * real files under the test's root and let the engine walk and read them, with faults and
 * PowerShell answers set on the machine. Some query results are cached for the whole process, so
 * the fixture clears them around each test. The RAM engine keeps the last preload, its progress
 * and the compression state, which the audit then reports.
 */
#include "optimizer/ram_boost.hpp"
#include "optimizer/windows_backup.hpp"

#include "core/state_registry.hpp"
#include "core/text.hpp"
#include "shell/dispatcher.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zz;
using namespace zz::optimizer;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Builds one line as the module query prints it: maker, configured speed, rated speed and memory
// type, separated by pipes.
std::string module_line(const std::string& maker, std::uint32_t configured, std::uint32_t speed,
                        std::uint32_t type) {
    return maker + "|" + std::to_string(configured) + "|" + std::to_string(speed) + "|" +
           std::to_string(type) + "\r\n";
}

class RamBoostSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // The caches belong to the process and not to an engine, so an answer read in one test
        // would otherwise decide the next. They are cleared before and after, which also protects
        // tests outside this fixture.
        reset_ram_process_caches();
        games_ = sim::host_path("C:\\Spiele");
        fs::create_directories(games_);
    }
    void TearDown() override {
        reset_ram_process_caches();
        SimMachineTest::TearDown();
    }
    // A sparse file of this size under the folder.
    fs::path file(const fs::path& rel, std::uint64_t size) {
        const auto p = games_ / rel;
        fs::create_directories(p.parent_path());
        // resize_file only works on an existing file, so an empty one is created first. No content
        // is written, which keeps files of several hundred MiB quick to make.
        std::ofstream(p, std::ios::binary).close();
        fs::resize_file(p, size);
        return p;
    }
    void available_memory(std::uint64_t bytes) {
        machine([&](sim::Machine& m) { m.hardware.memory.avail_phys = bytes; });
    }
    // Changes the answer of a script the machine already has and adds none. With a script text
    // that matches no entry, nothing is changed and the old answer stays in force.
    void powershell(const std::string& script, int exit_code, std::string out, std::string err = {},
                    std::uint32_t start_error = 0) {
        machine([&](sim::Machine& m) {
            for (auto& t : m.tools)
                if (t.program == "powershell.exe" && t.args.size() == 4 && t.args[3] == script) {
                    t.exit_code = exit_code;
                    t.stdout_text = out;
                    t.stderr_text = err;
                    t.start_error = start_error;
                }
        });
    }
    // Counts log lines that contain the text anywhere. MMAgent alone covers both the query and the
    // switch, while (Get-MMAgent) covers just the query.
    std::size_t runs_of(std::string_view script) {
        std::size_t n = 0;
        for (const auto& line : state().tool_log)
            if (line.find(script) != std::string::npos) ++n;
        return n;
    }
    fs::path games_;
};

} // namespace

TEST(RamModules, GenerationAndStandardClockFollowTypeAndSpeed) {
    struct Case {
        std::uint32_t type, speed;
        const char* generation;
        bool flagged;
    };
    // The pairs sit on both sides of each limit. DDR5 is flagged up to 4800 and DDR4 up to 2666.
    // Speed can overrule the type: type 26 at 4000 counts as DDR5. With type 0 the speed decides
    // alone, so 1799 stays plain RAM, 1800 to 3999 is DDR4 and 4800 is DDR5.
    const Case cases[] = {
        {34, 4800, "DDR5", true},  {34, 4801, "DDR5", false}, {26, 2666, "DDR4", true},
        {26, 2667, "DDR4", false}, {26, 4000, "DDR5", true},  {0, 1799, "RAM", false},
        {0, 1800, "DDR4", true},   {0, 3999, "DDR4", false},  {0, 4800, "DDR5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.speed));
        // Both speeds are the same here, so the flag follows from the clock itself and needs no
        // gap to the rated speed.
        const auto info = parse_ram_modules(module_line("G.Skill", c.speed, c.speed, c.type));
        EXPECT_EQ(info.ddr_generation, c.generation);
        EXPECT_EQ(info.xmp_expo_likely_off, c.flagged);
    }
    // The text names the speed in use, 4800, and not the rated 6000. The BIOS terms depend on the
    // generation: EXPO or XMP for DDR5, XMP or DOCP for DDR4. An empty maker is written as System.
    EXPECT_EQ(
        parse_ram_modules(module_line("Corsair", 4800, 6000, 34)).recommendation,
        "Dein Corsair DDR5-Speicher läuft mit Standardtakt (4800 MT/s). EXPO oder XMP im BIOS einschalten "
        "bringt vor allem in prozessorlastigen Spielen mehr FPS.");
    EXPECT_EQ(
        parse_ram_modules(module_line("", 2400, 3200, 26)).recommendation,
        "Dein System DDR4-Speicher läuft mit Standardtakt (2400 MT/s). XMP oder DOCP im BIOS einschalten "
        "bringt vor allem in prozessorlastigen Spielen mehr FPS.");
    EXPECT_EQ(parse_ram_modules(module_line("Corsair", 4801, 4801, 34)).recommendation,
              "Corsair DDR5 läuft mit 4801 MT/s, passt.");
}

TEST(RamModules, SpeedsMakerAndBrokenLines) {
    // A configured speed of 0 means it was not reported, so the rated speed of 3200 stands in for
    // it.
    auto info = parse_ram_modules(module_line("", 0, 3200, 26) + module_line("", 0, 3200, 26));
    EXPECT_EQ(info.stick_count, 2u);
    EXPECT_EQ(info.configured_speed_mts, 3200u);
    EXPECT_EQ(info.rated_speed_mts, 3200u);
    EXPECT_EQ(info.manufacturer, "System RAM");

    // Blank lines, text without pipes and A|B are skipped; the other three lines count as modules.
    // The blank maker of the first line gives way to Samsung, which X does not replace. The
    // configured speed rises from 2400 to 2666, and the unreadable 1x leaves it there.
    info = parse_ram_modules("  |2400|3200|26\n\nno fields here\nA|B\n Samsung |2666|3200|+26 \nX|1x|y|0\n");
    EXPECT_EQ(info.stick_count, 3u) << "the line with unparsable numbers still counts";
    EXPECT_EQ(info.manufacturer, "Samsung");
    EXPECT_EQ(info.configured_speed_mts, 2666u);
    EXPECT_EQ(info.rated_speed_mts, 3200u);
    EXPECT_EQ(info.ddr_generation, "DDR4") << "type 0 does not replace 26";

    // A query that failed and one that printed only a line break must give the same result, with
    // no clock warning, because nothing is known about the modules.
    for (const auto& output : {std::optional<std::string>{}, std::optional<std::string>{"\r\n"}}) {
        info = parse_ram_modules(output);
        EXPECT_EQ(info.stick_count, 0u);
        EXPECT_EQ(info.manufacturer, "System RAM");
        EXPECT_EQ(info.ddr_generation, "RAM");
        EXPECT_FALSE(info.xmp_expo_likely_off);
        EXPECT_EQ(info.recommendation, "RAM-Takt wird von diesem Mainboard nicht über SMBIOS gemeldet.");
    }
}

TEST(PreloadRules, BudgetFromAvailableMemoryAndMaximum) {
    // The automatic budget is 40 percent of the available memory, rounded down and kept between
    // 256 and 4096. For 1 GiB that is 1024 * 0.4 = 409; 200 MiB would give 80 and is raised, 16
    // GiB would give 6553 and is capped.
    EXPECT_EQ(automatic_preload_budget_mb(1 * kGiB), 409u);
    EXPECT_EQ(automatic_preload_budget_mb(200 * kMiB), 256u);
    EXPECT_EQ(automatic_preload_budget_mb(16 * kGiB), 4096u);
    EXPECT_EQ(automatic_preload_budget_mb(0), 256u);
    // A requested maximum can lower the automatic value but not below 128, so 0 means the smallest
    // budget and not unlimited. Only a missing maximum takes the automatic 1000 unchanged.
    EXPECT_EQ(preload_budget_mb(2500 * kMiB, 0), 128u);
    EXPECT_EQ(preload_budget_mb(2500 * kMiB, 100), 128u);
    EXPECT_EQ(preload_budget_mb(2500 * kMiB, 500), 500u) << "automatic 1000";
    EXPECT_EQ(preload_budget_mb(32 * kGiB, 9000), 4096u);
    EXPECT_EQ(preload_budget_mb(2500 * kMiB, std::nullopt), 1000u);
}

TEST(PreloadRules, CandidatesByExtensionAndSize) {
    struct Case {
        const char* name;
        std::uint64_t size;
        bool taken;
    };
    // Known game extensions count from 4096 bytes in either case of letters, other names only from
    // 2 MiB. A file named just .pak has no extension by the rules of std::filesystem, so it falls
    // under the larger limit and 8192 bytes are too few.
    const Case cases[] = {
        {"data.pak", 4095, false},          {"data.pak", 4096, true},      {"DATA.PAK", 4096, true},
        {"notes.txt", 2 * kMiB - 1, false}, {"notes.txt", 2 * kMiB, true}, {"noext", 3 * kMiB, true},
        {".pak", 3 * kMiB - 1, true},       {".pak", 8192, false},         {"shaders.dxil", 5000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_preload_candidate(c.name, c.size), c.taken) << c.name << " " << c.size;
}

TEST(PreloadRules, SelectionStopsOnceTheBudgetIsReached) {
    auto sizes_of = [](const std::vector<PreloadCandidate>& v) {
        std::vector<std::uint64_t> out;
        for (const auto& c : v)
            out.push_back(c.size / kMiB);
        return out;
    };
    const auto budget = 256 * kMiB;
    // Files are taken from the largest down. 300 MiB already passes the 256 MiB budget, so nothing
    // follows; a single large file may exceed the budget and is not skipped.
    EXPECT_EQ(
        sizes_of(select_preload_files({{10 * kMiB, "c"}, {300 * kMiB, "a"}, {200 * kMiB, "b"}}, budget)),
        (std::vector<std::uint64_t>{300}));
    // After two files the sum is 200, still under 256, so a third is taken and brings it to 300.
    // The 50 MiB file is left out although it would have fitted better.
    const auto four = select_preload_files(
        {{50 * kMiB, "d"}, {100 * kMiB, "a"}, {100 * kMiB, "b"}, {100 * kMiB, "c"}}, budget);
    ASSERT_EQ(sizes_of(four), (std::vector<std::uint64_t>{100, 100, 100}));
    EXPECT_EQ(four[0].path, "a") << "equal sizes keep the walk order";
    EXPECT_EQ(four[2].path, "c");
}

TEST_F(RamBoostSim, PreloadReadsWithinItsBudgetAndIsRemembered) {
    file("Content/Paks/a.pak", 100 * kMiB);
    file("Content/Paks/b.pak", 100 * kMiB);
    file("Content/Paks/c.pak", 100 * kMiB);
    file("Binaries/game.exe", 12 * kMiB);
    file("small.ini", 100);
    RamBoostEngine engine(std::nullopt);
    EXPECT_FALSE(engine.has_preloaded());

    const std::string folder = "C:\\Spiele";
    auto r = preload_game_task(engine, "Wanderer", folder, 128);
    // The two files picked hold 200 MiB together. The selection may overshoot like this, but the
    // reading has to stop near 128, so files_cached and preloaded_mb do not describe the same
    // amount of data.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->files_cached, 2u) << "two 100 MiB files reach the 128 MiB budget";
    EXPECT_GE(r->preloaded_mb, 128.0);
    EXPECT_LE(r->preloaded_mb, 128.0 + 4 * 0.25) << "each reader passes the budget by one chunk at most";
    EXPECT_GE(r->duration_ms, 1u);
    EXPECT_EQ(r->folder_path, folder);
    EXPECT_TRUE(r->summary.starts_with("Wanderer: ")) << r->summary;
    EXPECT_NE(r->summary.find(" MB (2 Dateien) mit "), std::string::npos) << r->summary;
    EXPECT_TRUE(r->summary.ends_with(" MB/s vorgeladen.")) << r->summary;
    EXPECT_TRUE(r->summary_en.starts_with("Wanderer: ")) << r->summary_en;
    EXPECT_NE(r->summary_en.find(" MB (2 files) preloaded at "), std::string::npos) << r->summary_en;

    EXPECT_TRUE(engine.has_preloaded());
    ASSERT_TRUE(engine.last_preload());
    // Comparing the JSON forms covers all serialised fields at once and shows that the engine
    // keeps the very result it returned.
    EXPECT_EQ(Json(*engine.last_preload()), Json(*r));
    const auto progress = engine.preload_progress();
    EXPECT_EQ(progress["phase"], "done");
    // The three pak files and the program are found, the 100-byte ini is too small. Found and
    // selected are counted separately, 4 and 2.
    EXPECT_EQ(progress["files_found"], 4);
    EXPECT_EQ(progress["files_selected"], 2);
    EXPECT_EQ(progress["budget_bytes"], 128 * kMiB);

    const Json j = *r;
    std::vector<std::string> keys;
    // The keys are collected in iteration order, so the check fails on a changed order as well as
    // on a missing key.
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"game_name", "folder_path", "files_cached", "preloaded_mb",
                                              "duration_ms", "read_speed_mb_s", "summary", "summary_en"}));
}

TEST_F(RamBoostSim, PreloadWalkDoesNotFollowLinksSoACycleEnds) {
    file("Data/level.pak", 8 * kMiB);
    // Following this link would lead from Data to the top and into Data again without end. The
    // second one would offer level.pak twice under different paths.
    fs::create_symlink(games_, games_ / "Data" / "loop");            // back to the top
    fs::create_directory_symlink(games_ / "Data", games_ / "again"); // a second way in
    const auto outside = sim::host_path("C:\\Elsewhere");
    fs::create_directories(outside);
    std::ofstream(outside / "huge.pak").close();
    fs::resize_file(outside / "huge.pak", 50 * kMiB);
    // A link to a file is skipped too. Otherwise the 50 MiB outside the game folder would come
    // first in the selection.
    fs::create_symlink(outside / "huge.pak", games_ / "linked.pak");

    const auto found = collect_preload_candidates(games_);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, games_ / "Data" / "level.pak");

    RamBoostEngine engine(std::nullopt);
    auto r = preload_game_task(engine, "Zyklus", "C:\\Spiele", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->files_cached, 1u);
    EXPECT_EQ(r->preloaded_mb, 8.0);
}

TEST_F(RamBoostSim, PreloadFailuresLeaveTheEngineAlone) {
    const auto a_file = file("game.pak", 8 * kMiB);
    RamBoostEngine engine(std::nullopt);
    (void)a_file;
    // The path exists but is a file, and that counts as a missing folder. The message repeats the
    // path as the caller gave it, not the host path it was mapped to.
    auto r = preload_game_task(engine, "X", "C:\\Spiele\\game.pak", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Spiel-Ordner nicht gefunden: C:\\Spiele\\game.pak");
    r = preload_game_task(engine, "X", "/nowhere/at/all", std::nullopt);
    EXPECT_EQ(r.error(), "Spiel-Ordner nicht gefunden: /nowhere/at/all");

    const auto tiny = games_ / "tiny";
    fs::create_directories(tiny);
    // One byte below the limit for pak files. The folder exists this time, so the failure comes
    // from the empty selection and has its own message.
    std::ofstream(tiny / "a.pak") << std::string(4095, 'x');
    r = preload_game_task(engine, "X", "C:\\Spiele\\tiny", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Keine passenden Spiel-Dateien in diesem Ordner gefunden.");
    EXPECT_EQ(engine.preload_progress()["phase"], "failed");
    // Neither failure may look like a finished preload: the progress says failed, but no result is
    // stored.
    EXPECT_FALSE(engine.has_preloaded());
    EXPECT_FALSE(engine.last_preload());
}

TEST_F(RamBoostSim, FilesThatCannotBeOpenedOrReadCountAsTheyWere) {
    file("a.pak", 1 * kMiB);
    file("b.pak", 2 * kMiB);
    RamBoostEngine engine(std::nullopt);
    // The count of -1 keeps the fault in place for all later calls, so no file can be opened. The
    // task still succeeds with zeros, and the read speed has to be 0 and not the result of a
    // division.
    machine([](sim::Machine& m) { m.faults["CreateFileW"] = {5, -1}; });
    auto r = preload_game_task(engine, "", "C:\\Spiele", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->files_cached, 0u);
    EXPECT_EQ(r->preloaded_mb, 0.0);
    EXPECT_EQ(r->read_speed_mb_s, 0.0);
    // The game name is put in front unchecked, so an empty one leaves the bare colon.
    EXPECT_TRUE(r->summary.starts_with(": 0 MB (0 Dateien)")) << r->summary;
    EXPECT_TRUE(engine.has_preloaded()) << "an empty result is still a preload";

    // A read error after the first chunk ends that file; it still counts.
    machine([](sim::Machine& m) {
        m.faults.erase("CreateFileW");
        m.faults["ReadFile"] = {30, -1};
    });
    r = preload_game_task(engine, "G", "C:\\Spiele", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->files_cached, 2u);
    // Each of the two files contributes one chunk of 0.25 MiB before its error, which gives 0.5.
    EXPECT_EQ(r->preloaded_mb, 0.5);
}

TEST_F(RamBoostSim, CompressionStateNeedsElevationAndIsCachedOnceRead) {
    machine([](sim::Machine& m) { m.elevated = false; });
    EXPECT_EQ(memory_compression_enabled(), std::nullopt);
    EXPECT_EQ(set_memory_compression(false).error(), "Administrator privileges required.");
    // Without elevation both the query and the switch return before PowerShell is started.
    EXPECT_EQ(runs_of("MMAgent"), 0u);

    machine([](sim::Machine& m) { m.elevated = true; });
    powershell("(Get-MMAgent).MemoryCompression", 1, "True");
    EXPECT_EQ(memory_compression_enabled(), std::nullopt) << "a failed query is not cached";
    // The tool ran well, but the text is neither True nor False. It must count as unknown and stay
    // out of the cache, or the setting would be unknown until the program ends.
    powershell("(Get-MMAgent).MemoryCompression", 0, "maybe");
    EXPECT_EQ(memory_compression_enabled(), std::nullopt);
    powershell("(Get-MMAgent).MemoryCompression", 0, " False\r\n");
    EXPECT_EQ(memory_compression_enabled(), false);
    powershell("(Get-MMAgent).MemoryCompression", 0, "True\r\n");
    EXPECT_EQ(memory_compression_enabled(), false) << "cached";
    // The failed run, the unreadable answer and the first good one make three. The fourth call is
    // answered from the cache, although the machine would now say True.
    EXPECT_EQ(runs_of("(Get-MMAgent).MemoryCompression"), 3u);
    const auto log = state().tool_log;
    EXPECT_NE(log.back().find("[CREATE_NO_WINDOW]"), std::string::npos) << log.back();
}

TEST_F(RamBoostSim, CompressionSwitchReportsFailuresAndKeepsTheEngine) {
    RamBoostEngine engine(true);
    // Without its state from before in the Windows settings backup the switch changes nothing.
    set_windows_backup_services({[] { return std::optional<bool>(); }, set_memory_compression});
    EXPECT_EQ(set_memory_compression_and_audit(engine, false).error(), kNoWindowsBackup);
    EXPECT_EQ(runs_of("MMAgent"), 0u);
    // Clears away what the refused attempt may have left on disk, so the next backup is built from
    // the new reader.
    std::filesystem::remove(*windows_backup_path());
    set_windows_backup_services({[] { return std::optional<bool>(true); }, set_memory_compression});
    powershell("Disable-MMAgent -MemoryCompression", 1, "", "  Zugriff verweigert.\r\n");
    // The tool's own error text is passed on with the blanks trimmed. If there is none, a general
    // message takes its place, and a tool that does not start gets a third one.
    EXPECT_EQ(set_memory_compression_and_audit(engine, false).error(), "Zugriff verweigert.");
    powershell("Disable-MMAgent -MemoryCompression", 1, "", "");
    EXPECT_EQ(set_memory_compression(false).error(), "Could not change Windows Memory Compression.");
    powershell("Disable-MMAgent -MemoryCompression", 0, "", "", 2);
    EXPECT_TRUE(set_memory_compression(false).error().starts_with("MMAgent command failed: "));
    // After all the failed attempts the engine still reports the state it was created with; it may
    // change only once the switch has worked.
    EXPECT_EQ(engine.memory_compression_enabled(), true);

    powershell("Disable-MMAgent -MemoryCompression", 0, "", "");
    auto audit = set_memory_compression_and_audit(engine, false);
    ASSERT_TRUE(audit) << audit.error();
    EXPECT_EQ(audit->memory_compression_enabled, false);
    EXPECT_EQ(engine.memory_compression_enabled(), false);
    EXPECT_EQ(memory_compression_enabled(), false) << "the switch fills the cache";
    // The audit takes the new value from the cache the switch filled, so no query was needed in
    // the whole test.
    EXPECT_EQ(runs_of("(Get-MMAgent)"), 0u);
    // The backup holds the value from before the switch, true, although compression is now off.
    // This is what a restore needs.
    EXPECT_EQ(load_windows_backup()->memory_compression, true);
    // The services are set for the whole process, so they have to be put back before another test
    // runs.
    set_windows_backup_services({});
}

TEST_F(RamBoostSim, AuditOfTheDefaultPc) {
    // The game list is built from folders on disk, so the files of the default machine have to
    // exist before the audit looks for them.
    sim::lay_out_seed_files(sim::default_machine());
    auto engine = RamBoostEngine::create();
    const auto a = ram_hardware_audit(*engine);
    EXPECT_EQ(a.stick_count, 2u);
    EXPECT_EQ(a.manufacturer, "Kingston");
    EXPECT_EQ(a.ddr_generation, "DDR5");
    EXPECT_EQ(a.configured_speed_mts, 4800u);
    EXPECT_EQ(a.rated_speed_mts, 6000u);
    EXPECT_TRUE(a.xmp_expo_likely_off);
    EXPECT_EQ(a.total_ram_gb, 32.0);
    EXPECT_EQ(a.available_ram_gb, 19.0);
    // 40 percent of 19 GiB would be about 7782, so the upper limit of 4096 applies.
    EXPECT_EQ(a.recommended_preload_budget_mb, 4096u);
    EXPECT_EQ(a.memory_compression_enabled, true);
    EXPECT_FALSE(a.last_preload);
    ASSERT_GE(a.detected_games.size(), 5u);
    EXPECT_EQ(a.detected_games[0].game_id, "live_7300");
    EXPECT_EQ(a.detected_games[0].name, "cs2 (Läuft)");
    EXPECT_EQ(a.detected_games[0].name_en, "cs2 (running)");
    EXPECT_EQ(a.detected_games[0].source, "LIVE");
    // The comparison starts with entries 1 and 2. The running game at 0 is first because it is
    // running, whatever its size, and may be smaller than the one after it.
    for (std::size_t i = 2; i < a.detected_games.size(); ++i)
        EXPECT_GE(a.detected_games[i - 1].estimated_size_mb, a.detected_games[i].estimated_size_mb);
    const Json j = a;
    EXPECT_TRUE(j["last_preload"].is_null());
    EXPECT_EQ(j.begin().key(), "stick_count");
    EXPECT_EQ((--j.end()).key(), "detected_games");

    // The module query runs once per process.
    ram_hardware_audit(*engine);
    EXPECT_EQ(runs_of("Win32_PhysicalMemory"), 1u);

    // When the memory status cannot be read, the audit still returns, with a total of 0 and the
    // lowest automatic budget.
    machine([](sim::Machine& m) { m.faults["GlobalMemoryStatusEx"] = {5, -1}; });
    const auto blind = ram_hardware_audit(*engine);
    EXPECT_EQ(blind.total_ram_gb, 0.0);
    EXPECT_EQ(blind.recommended_preload_budget_mb, 256u);
}

TEST_F(RamBoostSim, BoundedWalkCountsOnlyTheFirst400Entries) {
    std::vector<fs::path> seen;
    std::vector<DetectedGame> games;
    // The names a1000 to a1399 sort before zz.pak, so a walk in name order spends its 400 entries
    // on 4000 bytes and the folder looks too small for a game.
    for (int i = 0; i < 400; ++i)
        file("Shallow/a" + std::to_string(1000 + i), 10);
    file("Shallow/zz.pak", 500 * kMiB);
    walk_game_folders(seen, games, "x", "Shallow", "Epic", games_ / "Shallow");
    EXPECT_TRUE(games.empty()) << "the large file lies past the 400th entry";

    // The five extra bytes show that the size is cut down to whole MiB. The file lies in a
    // subfolder, so the walk has to descend to find it.
    file("Big/sub/data.pak", 30 * kMiB + 5);
    walk_game_folders(seen, games, "epic_big", "Big", "Epic", games_ / "Big");
    // The seen list is shared between the calls and is what drops this second entry. The order of
    // the calls therefore decides which source a folder is listed under. The missing folder in the
    // next call adds nothing and raises no error.
    walk_game_folders(seen, games, "steam_big", "Big", "Steam", games_ / "Big");
    walk_game_folders(seen, games, "gone", "Gone", "Steam", games_ / "Gone");
    ASSERT_EQ(games.size(), 1u) << "the same folder is listed once, under the first source";
    EXPECT_EQ(games[0].game_id, "epic_big");
    EXPECT_EQ(games[0].estimated_size_mb, 30u);
}

TEST(DetectedGames, RunningFirstThenLargestAtMostFourteen) {
    std::vector<DetectedGame> games;
    // The sizes repeat from 0 to 4, so entries 4, 9 and 14 tie at the top. They must stay in this
    // order, which needs a stable sort. With the two running games there are 20 entries, and the
    // six last in rank are cut.
    for (int i = 0; i < 18; ++i)
        games.push_back({"steam_" + std::to_string(i), "G", "Steam", "", static_cast<std::uint64_t>(i % 5)});
    games.push_back({"live_1", "A (Läuft)", "LIVE", "", 10});
    games.push_back({"live_2", "B (Läuft)", "LIVE", "", 900});
    rank_detected_games(games);
    ASSERT_EQ(games.size(), 14u);
    EXPECT_EQ(games[0].game_id, "live_2");
    EXPECT_EQ(games[1].game_id, "live_1");
    EXPECT_EQ(games[2].game_id, "steam_4") << "equal sizes keep their order";
    EXPECT_EQ(games[3].game_id, "steam_9");
}

TEST_F(RamBoostSim, RunningProbeToolWithRobInItsNameIsListed) {
    file("Probe/robprobe.exe", 12 * kMiB);
    file("Chat/robchat.exe", 12 * kMiB);
    machine([](sim::Machine& m) {
        sim::Process p;
        p.pid = 9100;
        p.name = "robprobe.exe";
        p.path = "C:\\Spiele\\Probe\\robprobe.exe";
        m.processes.push_back(p);
        // The same object is changed and added a second time, so the two processes differ only in
        // pid, name and path.
        p.pid = 9200;
        p.name = "discord.exe"; // a chat program whatever its folder holds
        p.path = "C:\\Spiele\\Chat\\robchat.exe";
        m.processes.push_back(p);
    });
    const auto games = detect_games();
    auto it = std::find_if(games.begin(), games.end(),
                           [](const DetectedGame& g) { return g.game_id == "live_9100"; });
    // The id is built from the pid and the display name from the process name without its
    // extension. The folder is the one holding the program, given as a Windows path.
    ASSERT_NE(it, games.end());
    EXPECT_EQ(it->name, "robprobe (Läuft)");
    EXPECT_EQ(it->folder_path, "C:\\Spiele\\Probe");
    EXPECT_TRUE(std::none_of(games.begin(), games.end(),
                             [](const DetectedGame& g) { return g.game_id == "live_9200"; }));
}

TEST_F(RamBoostSim, CommandsPickPreloadAndShowProgress) {
    file("big.pak", 3 * kMiB);
    StateRegistry states;
    auto engine = std::make_shared<RamBoostEngine>(std::nullopt);
    // The commands find the engine through the registry, so the preload and the later audit work
    // on this same object.
    states.manage(engine);
    const auto table = shell::build_command_table();
    // Runs a command by name through the real table with JSON arguments, the way the shell does,
    // so argument parsing is tested along with the engine.
    auto call = [&](std::string_view name, Json args = Json::object()) {
        const auto* c = table.find(name);
        EXPECT_NE(c, nullptr) << name;
        shell::Invocation inv{std::string(name), std::move(args), nullptr};
        return shell::run_command(*c, inv, states);
    };
    EXPECT_EQ((*call("get_preload_progress"))["phase"], "idle");
    // The dialogs answer in this order: first a folder, then a cancel, which the command reports
    // as null and not as an error.
    machine([](sim::Machine& m) { m.dialogs.folder_choices = {"C:\\Spiele", std::nullopt}; });
    const auto chosen = call("pick_preload_game_folder");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, Json("C:\\Spiele")) << "the picker hands out the Windows path";
    EXPECT_EQ(*call("pick_preload_game_folder"), Json(nullptr));
    EXPECT_EQ(state().dialogs.folder_titles.front(), "Spiel-Ordner für DDR5 RAM-Vorladung auswählen");

    // A null maxMb stands for no maximum, so the automatic budget applies.
    auto r = call("preload_game_to_ram", {{"gameName", "Held"}, {"folderPath", *chosen}, {"maxMb", nullptr}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["files_cached"], 1);
    // A negative maximum is refused while the arguments are read. The progress checked next still
    // belongs to the successful run, with its 3 MiB.
    EXPECT_FALSE(call("preload_game_to_ram", {{"gameName", "Held"}, {"folderPath", *chosen}, {"maxMb", -1}}));
    const auto p = *call("get_preload_progress");
    EXPECT_EQ(p["phase"], "done");
    EXPECT_EQ(p["bytes_read"], 3 * kMiB);
    const auto audit = call("get_ram_hardware_audit");
    ASSERT_TRUE(audit);
    EXPECT_EQ((*audit)["last_preload"]["game_name"], "Held");
}
