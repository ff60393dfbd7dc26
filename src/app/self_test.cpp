/*
 * Probes the machine without a window, judges the findings and prints them as JSON. Control runs
 * in one line: the refusal check, the probes that fill one findings struct, the report built from
 * it, then the exit code. Only the texture and benchmark steps can abort the probing; other poor
 * results stay in the findings and count in the pass rule or just appear in the report. The probes
 * share engines, so the benchmark samples the same monitor and GPU engine that were read before
 * it.
 */
#include "app/self_test.hpp"

#include "app/start_modes.hpp"
#include "audits/benchmark_sources.hpp"
#include "audits/present_events.hpp"
#include "core/text.hpp"
#include "display/gamma_owner.hpp"
#include "framegen/gpu_framegen.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/sync.hpp"
#include "textures/demo.hpp"
#include "textures/run.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace zz::shell {
namespace {

constexpr const char* kRefusedRunning =
    "Der Selbsttest startet nicht, solange ZizirurIzudur läuft: er schreibt die Gamma-Rampen der Monitore "
    "zurück und misst mit eigenen Engines neben denen des laufenden Programms. Bitte ZizirurIzudur über "
    "das Tray-Menü beenden und den Selbsttest dann erneut starten.";

// The null of a number that is not finite; the number otherwise.
nlohmann::json finite_or_null(double v) {
    return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

// The same value with every object's keys sorted and every non-finite number null.
nlohmann::json sorted_report_value(const Json& value) {
    // Assigning into nlohmann::json does the sorting, since its objects are ordered maps; the
    // recursion carries this to nested levels. An object with b = 1 and a = NaN comes out as a =
    // null, b = 1.
    if (value.is_object()) {
        auto out = nlohmann::json::object();
        for (const auto& [key, item] : value.items())
            out[key] = sorted_report_value(item);
        return out;
    }
    if (value.is_array()) {
        auto out = nlohmann::json::array();
        for (const auto& item : value)
            out.push_back(sorted_report_value(item));
        return out;
    }
    // Integers skip this branch, so large 64-bit counts are not rounded by a detour through
    // double.
    if (value.is_number_float()) return finite_or_null(value.get<double>());
    return nlohmann::json(value);
}

// Goes through Json first because that conversion uses the type's own to_json; the result is then
// sorted.
template <class T> nlohmann::json record(const T& value) {
    return sorted_report_value(Json(value));
}

// The present trace a benchmark phase started belongs to this run only: it ends
// with it, whichever way the run ends.
struct PresentTraceStop {
    ~PresentTraceStop() {
        if (audits::fps_etw_active()) audits::stop_dxgi_etw_session();
    }
};

// A failed texture or benchmark step ends the run with its own text.
std::string step_failed(std::string_view what, std::string_view error) {
    return fmt::format("Selbsttest abgebrochen ({}): {}", what, error);
}

Result<SelfTestFindings> run_probes() {
    SelfTestFindings f;
    f.hardware = optimizer::get_hardware_profile();
    const auto monitor = optimizer::LiveMonitorHandle::create();
    // The counters need a first interval before they give rates.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    f.snapshot = optimizer::take_live_snapshot_unmarked(*monitor);
    f.latency = audits::build_latency_audit(false); // no turbo runs in this process
    f.ai = audits::probe_ai_hardware();
    {
        // The defaults: nothing is applied, and the ramps end at the kept originals.
        display::DisplayClarityEngine clarity(std::nullopt, display::GammaRampOwner::create());
        // Read before the restore below, so the status describes the engine as created.
        f.clarity = clarity.status();
        (void)clarity.restore_original_gamma();
    }
    f.input = input::build_input_tuning_audit();
    f.autostart = autostart_status();
    f.power = optimizer::system_boost_audit();

    const auto folder = textures::create_demo_texture_sandbox_impl();
    if (!folder) return fail(step_failed("Demo-Texturen", folder.error()));
    auto manifest = textures::optimize_texture_folder_impl(text::path_from_utf8(*folder),
                                                           textures::TexturePreset::Rescue8GB);
    if (!manifest) return fail(step_failed("Textur-Optimierung", manifest.error()));
    f.textures = std::move(*manifest);
    // Uses the session id of the manifest just moved into the findings, so it must follow the
    // optimization. This undoes the changes to the demo folder and lets the report compare
    // restored with optimized files.
    auto restored = textures::restore_texture_backup_impl(f.textures.session_id);
    if (!restored) return fail(step_failed("Textur-Wiederherstellung", restored.error()));
    f.restore = std::move(*restored);

    const auto bench = std::make_shared<audits::BenchmarkManager>();
    const auto gpu = optimizer::GpuHardwareBoostEngine::create();
    // As at start-up: the compression state read now, no preload yet.
    const auto ram = std::make_shared<optimizer::RamBoostEngine>(optimizer::memory_compression_enabled());
    const auto framegen = std::make_shared<framegen::GpuFrameGenEngine>();
    f.gpu_boost = optimizer::gpu_hardware_boost_status(*gpu);
    f.ram = optimizer::ram_hardware_audit(*ram);
    const auto optimizer = optimizer::OptimizerEngine::create(gpu, ram);
    // Declared before the phase starts, so the early return on a failed benchmark also ends the
    // trace. Being declared after the engines, it is destroyed before them.
    PresentTraceStop trace_stop;
    auto phase =
        bench->record_phase("baseline", 3, audits::live_benchmark_sources(monitor, optimizer, gpu, framegen));
    if (!phase) return fail(step_failed("Benchmark", phase.error()));
    f.benchmark = std::move(*phase);
    return f;
}

} // namespace

// Comparisons with NaN are false, so an unreadable refresh rate given as NaN fails, as does
// exactly 30.0 Hz. The mouse speed is dereferenced only after has_value has passed, which makes
// the order of the terms matter.
bool self_test_checks_pass(const SelfTestFindings& f) {
    const auto& mouse = f.input.mouse_speed_1_to_20;
    return f.hardware.cpu.physical_cores != 0 && !f.hardware.gpus.empty() &&
           f.latency.display_refresh_hz > 30.0 && f.clarity.gamma_lut_supported &&
           !f.clarity.monitors.empty() && f.restore.errors.empty() &&
           f.ai.ssim_throughput_mpix_per_sec > 1.0 && f.benchmark.baseline.has_value() && mouse.has_value() &&
           *mouse >= 1 && *mouse <= 20;
}

nlohmann::json self_test_report(const SelfTestFindings& f) {
    // The rule comes from the values themselves, before the report is built.
    const bool passed = self_test_checks_pass(f);
    const auto& cpu = f.hardware.cpu;
    const auto& snap = f.snapshot;
    nlohmann::json r = nlohmann::json::object();
    r["all_checks_passed"] = passed;
    r["cpu"] = fmt::format("{} ({}C/{}T · {})", cpu.brand, cpu.physical_cores, cpu.logical_processors,
                           cpu.topology_kind);
    r["display_hz"] = finite_or_null(f.latency.display_refresh_hz);
    // Bytes are divided by binary units: 8589934592 bytes print as 8.00 GB and 536870912 bytes as
    // 512 MB.
    r["gpu"] = fmt::format("{} ({:.2f} GB · live {:.0f} MB)", snap.primary_gpu_name,
                           static_cast<double>(snap.gpu_vram_total_bytes) / 1073741824.0,
                           static_cast<double>(snap.gpu_vram_used_bytes) / 1048576.0);
    r["phase1_hardware_ok"] = cpu.physical_cores != 0 && !f.hardware.gpus.empty();
    // The timer condition is not part of the pass rule: at 144 Hz with a timer value of 0 this key
    // is false while all_checks_passed can still be true.
    r["phase2_latency_ok"] = f.latency.display_refresh_hz > 30.0 && f.latency.timer_current_ms > 0.0;
    r["phase3_avg_ssim"] = finite_or_null(f.textures.avg_ssim);
    r["phase3_dds_saved_pct"] = finite_or_null(f.textures.vram_saved_pct);
    // Stricter than the pass rule, which looks only at the errors: 5 files optimized and 4
    // verified give false here even with an empty error list. No files on either side count as
    // verified.
    r["phase3_rollback_verified"] =
        f.restore.sha256_verified_count == f.textures.files_optimized && f.restore.errors.empty();
    r["phase4_ai_probe"] = record(f.ai);
    r["phase4_display_clarity_lut_supported"] = f.clarity.gamma_lut_supported;
    // A missing baseline appears as 0 samples and also fails the pass rule.
    r["phase5_benchmark_samples"] =
        f.benchmark.baseline ? f.benchmark.baseline->sample_count : std::uint64_t{0};
    // The nested braces become an object because each inner pair starts with a string. Without a
    // registered command the key stays present with null.
    r["v1_1_autostart"] = {{"enabled", f.autostart.enabled},
                           {"registry_command", f.autostart.registry_command
                                                    ? nlohmann::json(*f.autostart.registry_command)
                                                    : nlohmann::json(nullptr)}};
    r["v1_1_input_audit"] = record(f.input);
    // The serializer writes into an object under its own key, so a temporary one receives the list
    // and only the array is copied into the report.
    Json monitors = Json::object();
    display::serialize_monitor_list(monitors, f.clarity.monitors);
    r["v1_1_monitors_detected"] = sorted_report_value(monitors["monitors"]);
    r["v1_2_system_boost_audit"] = record(f.power);
    r["v2_1_gpu_hw_boost"] = record(f.gpu_boost);
    r["v2_1_ram_audit"] = record(f.ram);
    r["version"] = "4.0.0";
    return r;
}

std::string self_test_report_text(const nlohmann::json& report) {
    return report.dump(2) + "\n";
}

std::optional<std::string> self_test_refusal() {
    // Creating the mutex is the test itself: the call also succeeds when the name exists, and
    // already_existed tells the two cases apart.
    auto mutex = platform::create_named_mutex(kSingleInstanceMutex);
    if (!mutex)
        return "Der Selbsttest startet nicht: ob ZizirurIzudur schon läuft, lässt sich nicht prüfen (" +
               mutex.error() + ").";
    const bool running = mutex->already_existed;
    // Closed on both paths before returning. A handle kept open would make a desktop start during
    // the self-test believe that another instance runs, and exit.
    platform::close_handle(mutex->handle);
    if (running) return std::string(kRefusedRunning);
    return std::nullopt;
}

// The refusal comes before any probe because the probes write gamma ramps. Errors go to stderr, so
// stdout carries nothing but the report.
int run_full_self_test() {
    if (auto refusal = self_test_refusal()) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return kSelfTestRefused;
    }
    const auto findings = run_probes();
    if (!findings) {
        std::fprintf(stderr, "%s\n", findings.error().c_str());
        return kSelfTestProbeFailed;
    }
    const auto report = self_test_report(*findings);
    const auto text = self_test_report_text(report);
    // fwrite may only fill the buffer, so a full disk or closed pipe can first show at the flush.
    // An output failure takes precedence over the verdict, whether the checks passed or not.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr,
                     "Der Selbsttest-Bericht konnte nicht auf die Standardausgabe geschrieben werden.\n");
        return kSelfTestOutputFailed;
    }
    // Read back from the report, so the exit code cannot differ from the printed verdict.
    return report["all_checks_passed"].get<bool>() ? kSelfTestPassed : kSelfTestChecksFailed;
}

} // namespace zz::shell
