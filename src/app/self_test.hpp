#pragma once
// The headless self-test: the real probes of several subsystems one after another,
// and one JSON report on standard output.
#include "app/autostart.hpp"
#include "audits/ai_probe.hpp"
#include "audits/benchmark.hpp"
#include "audits/latency.hpp"
#include "display/display_clarity.hpp"
#include "input/input_tuning.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/live_snapshot.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/system_boost.hpp"
#include "textures/manifest.hpp"
#include "textures/restore.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace zz::shell {

// The exit codes of --full-self-test (1 stays app_main's own: the process could not
// be cleaned of its WEBVIEW2_ variables).
inline constexpr int kSelfTestPassed = 0;       // report printed, every check passed
inline constexpr int kSelfTestChecksFailed = 2; // report printed, at least one check failed
inline constexpr int kSelfTestProbeFailed = 3;  // a texture or benchmark step failed: no report
inline constexpr int kSelfTestRefused = 4;      // a desktop instance runs (or that could not be told)
inline constexpr int kSelfTestOutputFailed = 5; // the report could not be written

// Everything the probes gave, in the order they ran.
struct SelfTestFindings {
    optimizer::HardwareProfile hardware;
    optimizer::LiveMonitorSnapshot snapshot;
    audits::LatencyAudit latency;
    audits::AiHardwareProbe ai;
    display::DisplayClarityStatus clarity;
    input::InputTuningAudit input;
    AutostartStatus autostart;
    optimizer::SystemBoostAudit power;
    textures::BackupSessionManifest textures;
    textures::TextureRestoreResult restore;
    optimizer::GpuBoostStatus gpu_boost;
    optimizer::RamHardwareAudit ram;
    audits::BenchmarkComparison benchmark;
};

// The nine checks; the phase keys of the report are not all of them, nor all in them.
bool self_test_checks_pass(const SelfTestFindings& f);

// The report object: plain nlohmann::json, whose objects keep their keys sorted
// byte-wise at every level; numbers that are not finite are null.
nlohmann::json self_test_report(const SelfTestFindings& f);
// Pretty with two spaces, followed by one line break.
std::string self_test_report_text(const nlohmann::json& report);

// The refusal beside a running desktop instance; none when the self-test may run.
// The single-instance mutex is held only for the moment of the look.
std::optional<std::string> self_test_refusal();

// --full-self-test: the probes in their order, the report on standard output; one
// of the exit codes above.
int run_full_self_test();

} // namespace zz::shell
