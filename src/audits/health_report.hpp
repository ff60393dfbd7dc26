#pragma once
// The PC health report: one read-only look at the whole gaming PC, condensed into
// bilingual findings, a score and a grade. What could not be measured is named as
// not checked and never counts as healthy.
#include "audits/hw_inventory.hpp"
#include "audits/refresh_rate.hpp"
#include "core/json.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/live_snapshot.hpp"
#include "platform/power_supply.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zz::optimizer {
class GpuHardwareBoostEngine;
class RamBoostEngine;
class LiveMonitorHandle;
} // namespace zz::optimizer

namespace zz::audits {

struct HealthIssue {
    std::string id;
    std::string severity; // "critical", "warning", "info"
    std::string title_de;
    std::string title_en;
    std::string detail_de;
    std::string detail_en;
    std::string fps_impact;
    std::optional<std::string> fix_action_id;
    std::string fps_impact_en;
};
void to_json(Json& j, const HealthIssue& i);
// The impact's English twin is made from its German text.
HealthIssue new_health_issue(std::string id, std::string severity, std::string title_de, std::string title_en,
                             std::string detail_de, std::string detail_en, std::string fps_impact);
// "oft −30 bis −50 %" → "often −30 to −50 %"; a figure alone ("+84 Hz") stays.
std::string fps_impact_en(std::string_view fps_impact);

// A check that could not be measured, with why.
struct HealthUnchecked {
    std::string id;
    std::string title_de;
    std::string title_en;
    std::string reason_de;
    std::string reason_en;
};
void to_json(Json& j, const HealthUnchecked& u);

inline constexpr std::uint32_t kHealthCheckCount = 14;

struct PcHealthReport {
    std::uint32_t score_pct = 100;
    std::string grade = "S+"; // "?" when most checks could not be measured
    std::string resolution_label;
    std::uint32_t current_hz = 60;
    std::uint32_t max_supported_hz = 60;
    bool hags_enabled = false;
    double shader_cache_mb = 0;
    bool vbs_disabled = false;
    bool rebar_enabled = false;
    bool xmp_ok = true;
    bool gpu_driver_tuned = true;
    std::string primary_gpu_vendor;
    std::vector<HealthIssue> issues;
    // What the display itself reports (0 or 1: its hardware default), and the rate of
    // the mode the refresh-rate fix replaced, while it is kept.
    std::uint32_t display_reported_hz = 0;
    std::optional<std::uint32_t> saved_refresh_hz;
    std::uint32_t checks_total = kHealthCheckCount;
    std::uint32_t checks_measured = kHealthCheckCount;
    std::vector<HealthUnchecked> not_checked;
    bool incomplete = false; // most checks could not be measured
};
void to_json(Json& j, const PcHealthReport& r);

// The driver and input audits the report reads, each as a callable the program's
// start-up fills in; an empty callable, or one that answers nothing, leaves its check
// not checked.
struct NvidiaDriverFacts {
    bool nvapi_available = false;
    bool all_optimized = false;
};
struct AmdIntelDriverFacts {
    std::string primary_vendor;
    bool amd_detected = false;
    bool intel_detected = false;
    bool all_optimized = false;
};
struct HealthReportSources {
    std::function<std::optional<NvidiaDriverFacts>()> nvidia_driver;
    std::function<std::optional<AmdIntelDriverFacts>()> amd_intel_driver;
    // `all_optimized` of the USB and interrupt-priority audit.
    std::function<std::optional<bool>()> usb_irq_all_optimized;
};
void set_health_report_sources(HealthReportSources sources);
HealthReportSources health_report_sources();

struct InstalledGameDrive {
    std::string name;
    char drive = 0;                // upper-case letter; 0: not on a drive letter
    std::optional<bool> hard_disk; // nothing: the drive could not say
};

// Everything the checks read, measured first.
struct HealthMeasurements {
    DisplayRefreshInfo display;
    std::optional<std::uint32_t> saved_refresh_hz;
    std::optional<bool> hags_enabled; // nothing: the key could not be read
    std::uint64_t shader_cache_bytes = 0;
    bool vbs_disabled = false;
    std::optional<NvidiaDriverFacts> nvidia;
    std::optional<AmdIntelDriverFacts> amd_intel;
    std::optional<bool> usb_irq_optimized;
    bool nvml_available = false;
    bool rebar_enabled = false;
    std::uint32_t ram_configured_mts = 0; // 0: the memory query gave nothing
    bool xmp_likely_off = false;
    std::vector<optimizer::GpuAdapterInfo> adapters;
    std::vector<optimizer::LiveProcessInfo> processes;
    std::optional<std::pair<std::uint32_t, std::string>> game;
    std::optional<platform::PowerStatusRaw> power;
    // The primary monitor's adapter as luid_key text: nothing inside when no output
    // matched; unset when DXGI could not be asked (or the check did not apply).
    std::optional<std::optional<std::string>> primary_output_luid;
    Result<HwInventory> inventory = fail(std::string("nicht gelesen"));
    std::vector<InstalledGameDrive> games;
    // The laptop's Windows power mode is not "best performance"; nothing when it
    // could not be read.
    std::optional<bool> power_mode_not_best;
};

// The list text of the games-on-HDD issue.
std::string join_names_limited(const std::vector<std::string>& names, std::string_view and_word,
                               std::string_view more_word);
// The checks, score and grade for these measurements.
PcHealthReport assemble_health_report(const HealthMeasurements& m);
// Measures now and assembles; never fails.
PcHealthReport build_pc_health_report(optimizer::GpuHardwareBoostEngine& gpu, optimizer::RamBoostEngine& ram,
                                      optimizer::LiveMonitorHandle& monitor, const HealthReportSources& sources);

} // namespace zz::audits
