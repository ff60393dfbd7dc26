// The self-test's report and pass rule on gathered findings, and the program's
// --full-self-test on the simulated machine.
#include "app/self_test.hpp"
#include "app/start_modes.hpp"
#include "audits/present_events.hpp"
#include "platform/sync.hpp"
#include "support/child_process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

using namespace zz;
using zz::shell::SelfTestFindings;
using zz::testing::ForkedChild;
using zz::testing::run_program;

namespace {

// A machine on which all nine checks hold.
SelfTestFindings passing_findings() {
    SelfTestFindings f;
    f.hardware.cpu.brand = "AMD Ryzen 7 7800X3D 8-Core Processor";
    // These three values reappear in the report's "cpu" text as "(8C/16T · single_ccd_vcache)".
    f.hardware.cpu.physical_cores = 8;
    f.hardware.cpu.logical_processors = 16;
    f.hardware.cpu.topology_kind = "single_ccd_vcache";
    f.hardware.gpus.push_back({.name = "NVIDIA GeForce RTX 4070"});
    f.snapshot.primary_gpu_name = "NVIDIA GeForce RTX 4070";
    // The sizes are chosen to show rounding: 12282 MiB / 1024 = 11.994, reported as 11.99 GB,
    // while 6900 MiB plus 600 KiB is 6900.59 MiB, reported as 6901 MB. Cutting off instead of
    // rounding would give 6900.
    f.snapshot.gpu_vram_total_bytes = 12282ull * 1024 * 1024;
    f.snapshot.gpu_vram_used_bytes = 6900ull * 1024 * 1024 + 600 * 1024;
    f.latency.display_refresh_hz = 165;
    f.latency.timer_current_ms = 0.5;
    f.ai.ssim_throughput_mpix_per_sec = 48.5;
    f.clarity.gamma_lut_supported = true;
    f.clarity.monitors.push_back({.device_name = "\\\\.\\DISPLAY1",
                                  .friendly_label = "Display 1 · Primär (2560×1440)",
                                  .width = 2560,
                                  .height = 1440,
                                  .is_primary = true,
                                  .lut_supported = true});
    f.input.mouse_speed_1_to_20 = 10;
    f.textures.session_id = "session_20260101_120000";
    // The optimized, restored and verified counts all agree at 4. One of the cases below lowers
    // only the verified count to 3, and that alone is enough to turn the rollback key false.
    f.textures.files_optimized = 4;
    f.textures.avg_ssim = 0.991;
    f.textures.vram_saved_pct = 62.5;
    f.restore.files_restored = 4;
    f.restore.sha256_verified_count = 4;
    // The baseline is optional and has to be present for the run to pass; the other benchmark
    // phases stay unset here.
    f.benchmark.baseline = audits::BenchmarkPhaseSample{.phase_label = "baseline", .sample_count = 6};
    f.gpu_boost.gpu_name = "NVIDIA GeForce RTX 4070";
    return f;
}

// Every object of a parsed text, in the order its keys were written, holds them sorted.
void expect_keys_sorted(const Json& value, const std::string& where) {
    if (value.is_object()) {
        // The flag keeps the first key from being compared with the empty start value. From the
        // second key on the comparison is strict, so equal neighbours would fail as well as
        // swapped ones.
        std::string previous;
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) {
                EXPECT_LT(previous, key) << "in " << where;
            }
            previous = key;
            first = false;
            // The path grows with the recursion, so a failure names the object at fault, for
            // example "report.v1_1_monitors_detected[]" for an entry of the monitor list.
            expect_keys_sorted(item, where + "." + key);
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            expect_keys_sorted(item, where + "[]");
    }
}

// Every ordered comparison with this value is false, so a check written as "refresh above the
// limit" fails for it without a special case.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(SelfTestReport, PassRuleAndPhaseKeysFollowTheirOwnChecks) {
    // Each row changes one thing on a passing machine and names the overall result it leads to. A
    // row without a phase key, such as "no monitor", checks the overall result alone.
    struct Case {
        const char* name;
        std::function<void(SelfTestFindings&)> change;
        bool passed;
        const char* phase_key = nullptr; // a phase key the change decides, and its value
        bool phase_value = true;
    };
    // The rows sit on both sides of each limit: 30 Hz fails and 30.5 Hz passes, mouse speeds 0 and
    // 21 fail while 1 and 20 pass. Rows whose overall result and phase value differ, such as
    // "timer at 0", keep the two rules apart.
    const Case cases[] = {
        {"every check holds", [](SelfTestFindings&) {}, true, "phase3_rollback_verified", true},
        {"30 Hz", [](SelfTestFindings& f) { f.latency.display_refresh_hz = 30.0; }, false,
         "phase2_latency_ok", false},
        {"30.5 Hz", [](SelfTestFindings& f) { f.latency.display_refresh_hz = 30.5; }, true,
         "phase2_latency_ok", true},
        {"refresh not a number", [](SelfTestFindings& f) { f.latency.display_refresh_hz = kNaN; }, false,
         "phase2_latency_ok", false},
        // The timer takes part in the phase key only.
        {"timer at 0", [](SelfTestFindings& f) { f.latency.timer_current_ms = 0.0; }, true,
         "phase2_latency_ok", false},
        {"no physical core", [](SelfTestFindings& f) { f.hardware.cpu.physical_cores = 0; }, false,
         "phase1_hardware_ok", false},
        {"no GPU listed", [](SelfTestFindings& f) { f.hardware.gpus.clear(); }, false, "phase1_hardware_ok",
         false},
        {"driver refuses gamma ramps", [](SelfTestFindings& f) { f.clarity.gamma_lut_supported = false; },
         false, "phase4_display_clarity_lut_supported", false},
        {"no monitor", [](SelfTestFindings& f) { f.clarity.monitors.clear(); }, false},
        {"restore error", [](SelfTestFindings& f) { f.restore.errors = {"crate_metal_rough.dds: SHA-256"}; },
         false, "phase3_rollback_verified", false},
        // The count takes part in the phase key only.
        {"fewer files verified, no error", [](SelfTestFindings& f) { f.restore.sha256_verified_count = 3; },
         true, "phase3_rollback_verified", false},
        {"SSIM at 1.0 Mpix/s", [](SelfTestFindings& f) { f.ai.ssim_throughput_mpix_per_sec = 1.0; }, false},
        {"no baseline", [](SelfTestFindings& f) { f.benchmark.baseline.reset(); }, false},
        {"mouse speed 0", [](SelfTestFindings& f) { f.input.mouse_speed_1_to_20 = 0; }, false},
        {"mouse speed 21", [](SelfTestFindings& f) { f.input.mouse_speed_1_to_20 = 21; }, false},
        {"mouse speed 1", [](SelfTestFindings& f) { f.input.mouse_speed_1_to_20 = 1; }, true},
        {"mouse speed 20", [](SelfTestFindings& f) { f.input.mouse_speed_1_to_20 = 20; }, true},
        {"mouse speed unknown", [](SelfTestFindings& f) { f.input.mouse_speed_1_to_20.reset(); }, false},
        // A machine without NVIDIA: the GPU boost's record says so, the rule does not care.
        {"no NVIDIA GPU",
         [](SelfTestFindings& f) {
             // The whole record goes back to its defaults before the name is set, so nothing of
             // the NVIDIA card is left in it.
             f.gpu_boost = {};
             f.gpu_boost.gpu_name = "Nicht-NVIDIA GPU";
         },
         true},
    };
    for (const auto& c : cases) {
        // Every row starts from a fresh set of findings; a shared one would carry the changes of
        // earlier rows into later ones.
        auto f = passing_findings();
        c.change(f);
        // The rule is asked directly and then read from the report, so the two cannot drift apart
        // unnoticed.
        EXPECT_EQ(shell::self_test_checks_pass(f), c.passed) << c.name;
        const auto report = shell::self_test_report(f);
        EXPECT_EQ(report.at("all_checks_passed"), c.passed) << c.name;
        if (c.phase_key) {
            EXPECT_EQ(report.at(c.phase_key), c.phase_value) << c.name << ": " << c.phase_key;
        }
    }
}

TEST(SelfTestReport, TextHasTheNineteenKeysSortedAtEveryLevel) {
    auto f = passing_findings();
    // A count different from the 6 in the shared findings shows that the report reads it from the
    // baseline.
    f.benchmark.baseline->sample_count = 7;
    const auto text = shell::self_test_report_text(shell::self_test_report(f));
    // The two ends fix the layout: two spaces of indentation, the alphabetically first and last
    // keys in their places, and a newline after the closing brace.
    ASSERT_TRUE(text.starts_with("{\n  \"all_checks_passed\": true,\n")) << text;
    ASSERT_TRUE(text.ends_with("  \"version\": \"4.0.0\"\n}\n")) << text;
    // Read back in the order written.
    const auto parsed = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, _] : parsed.items())
        keys.push_back(key);
    // Comparing the whole list catches a missing, added, renamed or misplaced key at once. A new
    // report key has to be entered here in its sorted place, and the count of 19 in the program's
    // own run below changes with it.
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "all_checks_passed", "cpu", "display_hz", "gpu", "phase1_hardware_ok", "phase2_latency_ok",
                  "phase3_avg_ssim", "phase3_dds_saved_pct", "phase3_rollback_verified", "phase4_ai_probe",
                  "phase4_display_clarity_lut_supported", "phase5_benchmark_samples", "v1_1_autostart",
                  "v1_1_input_audit", "v1_1_monitors_detected", "v1_2_system_boost_audit",
                  "v2_1_gpu_hw_boost", "v2_1_ram_audit", "version"}));
    // The records keep their keys in declared order elsewhere; here they are sorted,
    // the monitor list's objects and the RAM audit's nested ones included.
    expect_keys_sorted(parsed, "report");
    EXPECT_EQ(parsed["cpu"], "AMD Ryzen 7 7800X3D 8-Core Processor (8C/16T · single_ccd_vcache)");
    // Two decimals of GiB, whole MiB (rounded), not significant digits.
    EXPECT_EQ(parsed["gpu"], "NVIDIA GeForce RTX 4070 (11.99 GB · live 6901 MB)");
    EXPECT_EQ(parsed["display_hz"], 165.0);
    EXPECT_EQ(parsed["phase5_benchmark_samples"], 7);
    // The shared findings never touch the autostart record, so this is what its defaults look
    // like: an absent command is written as null and the key is not left out.
    EXPECT_EQ(parsed["v1_1_autostart"], Json::parse(R"({"enabled": false, "registry_command": null})"));
    EXPECT_EQ(parsed["v1_1_monitors_detected"][0]["friendly_label"], "Display 1 · Primär (2560×1440)");
    EXPECT_EQ(parsed["v2_1_gpu_hw_boost"]["active_profile"], "off");
    EXPECT_TRUE(parsed["v2_1_ram_audit"]["last_preload"].is_null());
    EXPECT_EQ(parsed["phase4_ai_probe"]["ssim_throughput_mpix_per_sec"], 48.5);
    EXPECT_EQ(parsed["v1_1_input_audit"]["mouse_speed_1_to_20"], 10);
}

TEST(SelfTestReport, NumbersThatAreNotFiniteAreNull) {
    auto f = passing_findings();
    // JSON has no notation for NaN or the infinities, so each of the three kinds is put into a
    // top-level number here.
    f.latency.display_refresh_hz = kNaN;
    f.textures.avg_ssim = std::numeric_limits<double>::infinity();
    f.textures.vram_saved_pct = -std::numeric_limits<double>::infinity();
    f.ai.compute_latency_ms = kNaN; // inside a record
    f.benchmark.baseline.reset();
    const auto report = shell::self_test_report(f);
    EXPECT_TRUE(report.at("display_hz").is_null());
    EXPECT_TRUE(report.at("phase3_avg_ssim").is_null());
    EXPECT_TRUE(report.at("phase3_dds_saved_pct").is_null());
    EXPECT_TRUE(report.at("phase4_ai_probe").at("compute_latency_ms").is_null());
    // A missing baseline counts as 0 samples and is not null, unlike the numbers above, which
    // exist but cannot be written.
    EXPECT_EQ(report.at("phase5_benchmark_samples"), 0);
    const auto text = shell::self_test_report_text(report);
    EXPECT_NE(text.find("\"display_hz\": null"), std::string::npos) << text;
    // These are plain substring searches over the whole text, so a key or value in the findings
    // that contains "inf" or "NaN" would fail them too.
    EXPECT_EQ(text.find("NaN"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
}

// ---- The program's self-test on the simulated machine ----

class SelfTestSim : public zz::testing::SimMachineTest {
  protected:
    // This is the host folder behind the simulated Windows path, where the tests look for files
    // left by the program they start.
    std::filesystem::path data_dir() const {
        return sim::host_path("C:\\Users\\Spieler\\AppData\\Local\\ZizirurIzudur");
    }
};

TEST_F(SelfTestSim, LooksForADesktopInstanceWithoutKeepingItsMutex) {
    // No value means that nothing stands in the way of a run; otherwise the value is the text
    // explaining the refusal.
    EXPECT_EQ(shell::self_test_refusal(), std::nullopt);
    // Only the moment of the look: a desktop starting now finds the name free.
    const auto m = state();
    // The mutex may be gone or may remain without an owner; either way the name is not held.
    const auto it = m.mutexes.find(std::string(shell::kSingleInstanceMutex));
    EXPECT_TRUE(it == m.mutexes.end() || it->second.owners.empty());

    machine([](sim::Machine& m) { m.faults["CreateMutexW"] = {5, 1}; });
    // With the mutex call failing, the look cannot tell whether a desktop runs. The answer is then
    // a refusal, so doubt never counts as a free name.
    const auto unknown = shell::self_test_refusal();
    ASSERT_TRUE(unknown.has_value()) << "what cannot be checked is not run";
    EXPECT_NE(unknown->find("nicht prüfen"), std::string::npos) << *unknown;
}

TEST_F(SelfTestSim, RefusesBesideARunningDesktopInstanceAndChangesNothing) {
    // The owner has to be another process, as a real desktop instance would be. The child stays in
    // scope to the end of the test, so its ownership can still be counted after the run.
    ForkedChild desktop([] { ASSERT_TRUE(platform::create_named_mutex(shell::kSingleInstanceMutex)); });
    // Taken after the desktop has its mutex, so a difference found later can only come from the
    // self-test's run.
    const auto before = state();
    auto r = run_program(ZZ_PROGRAM_PATH, {"--full-self-test"});
    EXPECT_EQ(r.exit_code, shell::kSelfTestRefused) << r.err;
    // Standard output is kept for the report alone; the reason for a refusal goes to standard
    // error.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Der Selbsttest startet nicht, solange ZizirurIzudur läuft"), std::string::npos)
        << r.err;
    const auto after = state();
    // Exactly one owner is left, the desktop, so the refused run has not added itself.
    EXPECT_EQ(after.mutexes.at(std::string(shell::kSingleInstanceMutex)).owners.size(), 1u);
    // The write records are compared and not just the resulting ramp, because a ramp that was
    // changed and put back would look untouched.
    EXPECT_EQ(after.hardware.monitors[0].gamma_writes, before.hardware.monitors[0].gamma_writes);
    EXPECT_EQ(after.tool_log, before.tool_log);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "demo_textures_sandbox"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "original_gamma_ramps_v2.json"));
}

TEST_F(SelfTestSim, AFailedTextureStepPrintsNoReportAndEndsWithItsCode) {
    // A file where the demo folder goes: the folder cannot be made.
    std::filesystem::create_directories(data_dir());
    // The stream is a temporary that closes at the end of this statement, so the file is on disk
    // before the program starts.
    std::ofstream(data_dir() / "demo_textures_sandbox") << "no folder";
    auto r = run_program(ZZ_PROGRAM_PATH, {"--full-self-test"});
    EXPECT_EQ(r.exit_code, shell::kSelfTestProbeFailed) << r.err;
    EXPECT_EQ(r.out, "");
    // The step's name is part of the message, so the text tells which stage of the run stopped.
    EXPECT_TRUE(r.err.starts_with("Selbsttest abgebrochen (Demo-Texturen): ")) << r.err;
}

TEST_F(SelfTestSim, DefaultMachinePassesAndKeepsItsRampsAndSettings) {
    auto r = run_program(ZZ_PROGRAM_PATH, {"--full-self-test"});
    // An assertion that stops the test is needed here, since parsing the output of a run without a
    // report would throw and hide the error text.
    ASSERT_EQ(r.exit_code, shell::kSelfTestPassed) << r.err << r.out;
    const auto report = Json::parse(r.out);
    EXPECT_EQ(report.size(), 19u);
    EXPECT_EQ(report["all_checks_passed"], true) << r.out;
    EXPECT_EQ(report["display_hz"], 165.0);
    EXPECT_EQ(report["phase3_rollback_verified"], true);
    // The sample count comes from a live measurement and varies, so only its being above zero is
    // asked for.
    EXPECT_GT(report["phase5_benchmark_samples"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(report["v1_1_monitors_detected"].size(), 1u);
    const auto m = state();
    // The ramps end at the kept originals (the identity on this machine), no setting
    // or journal is written, and the single-instance mutex was never kept.
    const auto& writes = m.hardware.monitors[0].gamma_writes;
    // A ramp holds three channels of 256 entries, 768 in all. The identity gives entry i of a
    // channel the value i * 256: entry 5 is 1280, entry 255 is 65280, and entry 256 starts the
    // next channel at 0 again.
    for (const auto& ramp : writes) {
        ASSERT_EQ(ramp.size(), 768u);
        for (std::size_t i = 0; i < 768; ++i)
            ASSERT_EQ(ramp[i], (i % 256) * 256) << i;
    }
    // The whole tree of the simulated machine is searched, so a settings file or journal is found
    // in whatever folder it was written.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
        const auto name = entry.path().filename();
        EXPECT_NE(name, "settings.json") << entry.path();
        EXPECT_NE(name, "rollback_journal.json") << entry.path();
    }
    const auto it = m.mutexes.find(std::string(shell::kSingleInstanceMutex));
    EXPECT_TRUE(it == m.mutexes.end() || it->second.owners.empty());
    EXPECT_EQ(std::ranges::count(m.trace.sessions, std::string(audits::kDxgiSessionName)), 0)
        << "the benchmark's trace ended with the run";
}

TEST_F(SelfTestSim, AFailedCheckPrintsTheReportAndEndsWithItsCode) {
    // A driver that refuses gamma ramps.
    machine([](sim::Machine& m) { m.hardware.monitors[0].gamma_read_fails = true; });
    auto r = run_program(ZZ_PROGRAM_PATH, {"--full-self-test"});
    // A failed check still ends in a full report, while a step that breaks off prints none; the
    // two exit codes let a caller tell these apart before reading the output.
    EXPECT_EQ(r.exit_code, shell::kSelfTestChecksFailed) << r.err;
    const auto report = Json::parse(r.out);
    EXPECT_EQ(report["phase4_display_clarity_lut_supported"], false);
    EXPECT_EQ(report["all_checks_passed"], false);
    // The refusal shows at the monitor's own entry as well as in the overall key, so the report
    // names the display concerned.
    EXPECT_EQ(report["v1_1_monitors_detected"][0]["lut_supported"], false);
}
