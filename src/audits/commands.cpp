/*
 * Binds the audits to the shell's command table: latency, the FPS benchmark, the network monitor,
 * PC health and the hardware probe. An entry names the command, the thread it runs on, a handler,
 * and descriptors that supply the handler's parameters in the same order, arg for values of the
 * request and state for shared engines. Handlers hold little logic of their own: they call the
 * audit function and turn its result into JSON or a failure text. Commands that can block for
 * long, such as a recording or a netsh.exe run, are placed on the pool.
 */
#include "audits/commands.hpp"

#include "audits/ai_probe.hpp"
#include "audits/benchmark.hpp"
#include "audits/benchmark_sources.hpp"
#include "audits/firewall.hpp"
#include "audits/health_report.hpp"
#include "audits/latency.hpp"
#include "audits/network_snapshot.hpp"
#include "audits/network_tuning.hpp"
#include "audits/ping.hpp"
#include "audits/present_events.hpp"
#include "audits/refresh_rate.hpp"
#include "audits/registry_values.hpp"
#include "audits/shader_cache.hpp"
#include "core/text.hpp"
#include "framegen/gpu_framegen.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/windows_backup.hpp"

namespace zz::audits {

using optimizer::OptimizerEngine;
using shell::arg;
using shell::CommandThread;
using shell::state;

namespace {

// ---- The present trace and the FPS benchmark ----

void register_benchmark_commands(shell::CommandTable& table) {
    // Switching off stops the session and replies null without a failure path; switching on can
    // fail, and the error text of the start then becomes the reply.
    table.add(
        "set_fps_etw_monitoring", CommandThread::Ui,
        [](bool enabled) -> shell::CommandReply {
            if (!enabled) {
                stop_dxgi_etw_session();
                return Json(nullptr);
            }
            if (auto started = start_fps_etw_monitor(); !started) return fail(started.error());
            return Json(nullptr);
        },
        arg<bool>("enabled"));
    // Must stay on the pool: record_phase blocks its thread for the recording, and on the Ui
    // thread it would hold up the commands that report its progress or cancel it.
    table.add(
        "record_benchmark_phase", CommandThread::Pool,
        [](std::string phase, std::uint64_t duration_secs, const std::shared_ptr<BenchmarkManager>& bench,
           const std::shared_ptr<optimizer::LiveMonitorHandle>& monitor,
           const std::shared_ptr<optimizer::OptimizerEngine>& opt,
           const std::shared_ptr<optimizer::GpuHardwareBoostEngine>& gpu,
           const std::shared_ptr<framegen::GpuFrameGenEngine>& framegen) -> shell::CommandReply {
            // The sources are built anew for this recording. The temporary lives until the full
            // expression ends, so the reference record_phase receives stays valid for the whole
            // blocking call.
            auto done = bench->record_phase(phase, duration_secs,
                                            live_benchmark_sources(monitor, opt, gpu, framegen));
            if (!done) return fail(done.error());
            return Json(*done);
        },
        arg<std::string>("phase"), arg<std::uint64_t>("durationSecs"), state<BenchmarkManager>(),
        state<optimizer::LiveMonitorHandle>(), state<optimizer::OptimizerEngine>(),
        state<optimizer::GpuHardwareBoostEngine>(), state<framegen::GpuFrameGenEngine>());
    // Can be asked while a recording occupies its pool thread; the comparison carries the
    // recording flag, the phase and the progress in percent beside the stored samples.
    table.add(
        "get_benchmark_comparison", CommandThread::Ui,
        [](const std::shared_ptr<BenchmarkManager>& bench) -> shell::CommandReply {
            return Json(bench->comparison());
        },
        state<BenchmarkManager>());
    // Also the way to cancel: clear raises the manager's generation, the waiting recording notices
    // it and stores nothing, and the reply is the comparison after both phases are forgotten.
    table.add(
        "clear_benchmark", CommandThread::Ui,
        [](const std::shared_ptr<BenchmarkManager>& bench) -> shell::CommandReply {
            return Json(bench->clear());
        },
        state<BenchmarkManager>());
    // The reply is the full path of the written file as UTF-8. A PNG of the largest accepted size,
    // 8,388,608 bytes, takes 11,184,812 Base64 characters and so still fits under the data URL
    // limit of 12,582,912.
    table.add(
        "save_benchmark_png", CommandThread::Ui,
        [](std::string data_url) -> shell::CommandReply {
            auto saved = save_benchmark_png(data_url);
            if (!saved) return fail(saved.error());
            return Json(text::path_utf8(*saved));
        },
        arg<std::string>("dataUrl"));
    // The tones play on the player's own worker, so the Ui thread doesn't wait for them. A cue
    // dropped by a full queue also replies null, since a missing sound is no error to the caller.
    table.add(
        "play_benchmark_cue", CommandThread::Ui,
        [](std::string kind) -> shell::CommandReply {
            (void)cue_player().play(kind);
            return Json(nullptr);
        },
        arg<std::string>("kind"));
}

// The network monitor: the live view, ending a process, ping test, firewall blocks.
void register_network_commands(shell::CommandTable& table) {
    table.add("get_network_snapshot", CommandThread::Pool,
              []() -> shell::CommandReply { return Json(take_network_snapshot()); });
    table.add(
        "network_end_process", CommandThread::Ui,
        [](std::uint32_t pid) -> shell::CommandReply {
            if (auto ended = network_end_process(network_store(), pid); !ended) return fail(std::move(ended.error()));
            return Json(nullptr);
        },
        arg<std::uint32_t>("pid"));
    table.add(
        "run_ping_test", CommandThread::Pool,
        [](std::vector<PingTarget> targets) -> shell::CommandReply {
            auto results = run_ping_test_task(targets);
            if (!results) return fail(std::move(results.error()));
            return Json(*results);
        },
        arg<std::vector<PingTarget>>("targets"));
    // On the pool because one request can run netsh.exe several times, each bounded by its time
    // limit. Unblocking ignores ASCII case: a request for "c:\games\a.exe" finds a listed
    // "C:\Games\A.exe" and deletes the rule under that listed spelling.
    table.add(
        "network_set_blocked", CommandThread::Pool,
        [](std::string path, bool blocked) -> shell::CommandReply {
            // Only what the live view showed is blocked; an unblock takes any listed path.
            if (blocked)
                if (auto ok = check_blockable_program(network_store(), path); !ok) return fail(std::move(ok.error()));
            // For a block the task adds its own checks: administrator rights, a full drive path to
            // an existing file, no protected name and not this program itself. If the inbound rule
            // fails, the outbound one is removed again.
            auto done = network_set_blocked_task(network_store(), path, blocked);
            if (!done) return fail(std::move(done.error()));
            return Json(nullptr);
        },
        arg<std::string>("path"), arg<bool>("blocked"));
    // Replies the status the task returns, so the caller needn't ask get_network_tuning after a
    // change.
    table.add(
        "set_network_tuning", CommandThread::Pool,
        [](std::string item, bool on) -> shell::CommandReply {
            auto status = set_network_tuning_task(item, on);
            if (!status) return fail(std::move(status.error()));
            return Json(*status);
        },
        arg<std::string>("item"), arg<bool>("on"));
    table.add("get_network_tuning", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(get_network_tuning_status()); });
}

// The health report, the refresh-rate fix, the shader caches and the AI probe.
void register_health_commands(shell::CommandTable& table) {
    table.add(
        "get_pc_health_report", CommandThread::Pool,
        [](const std::shared_ptr<optimizer::GpuHardwareBoostEngine>& gpu,
           const std::shared_ptr<optimizer::RamBoostEngine>& ram,
           const std::shared_ptr<optimizer::LiveMonitorHandle>& monitor) -> shell::CommandReply {
            // Building the report may throw; the exception is turned into a failure reply here, so
            // it doesn't leave the handler.
            try {
                return Json(build_pc_health_report(*gpu, *ram, *monitor, health_report_sources()));
            } catch (const std::exception& e) {
                return fail(std::string("PC Health Audit fehlgeschlagen: ") + e.what());
            }
        },
        state<optimizer::GpuHardwareBoostEngine>(), state<optimizer::RamBoostEngine>(),
        state<optimizer::LiveMonitorHandle>());
    table.add("fix_max_monitor_refresh_rate", CommandThread::Ui, []() -> shell::CommandReply {
        auto rates = fix_max_monitor_refresh_rate();
        if (!rates) return fail(std::move(rates.error()));
        return Json(*rates);
    });
    // Counterpart of the fix above; both reply the rates on success, so a caller can treat the two
    // answers alike.
    table.add("restore_monitor_refresh_rate", CommandThread::Ui, []() -> shell::CommandReply {
        auto rates = restore_monitor_refresh_rate();
        if (!rates) return fail(std::move(rates.error()));
        return Json(*rates);
    });
    table.add("clear_gpu_shader_caches", CommandThread::Pool,
              []() -> shell::CommandReply { return Json(clear_shader_caches_job()); });
    table.add("run_ai_hardware_probe", CommandThread::Pool,
              []() -> shell::CommandReply { return Json(probe_ai_hardware()); });
}

} // namespace

// Adds the two latency commands itself and passes the same table on to the three group functions,
// which are visible only in this source.
void register_commands(shell::CommandTable& table) {
    table.add(
        "get_latency_audit", CommandThread::Ui,
        [](const std::shared_ptr<OptimizerEngine>& opt) -> shell::CommandReply {
            return Json(build_latency_audit(opt->timer_boost_active()));
        },
        state<OptimizerEngine>());
    // The backup has to precede the switch; taken afterwards, it would keep the changed preference
    // in place of the earlier one.
    table.add(
        "toggle_windowed_flip_upgrade", CommandThread::Ui,
        [](bool enable, const std::shared_ptr<OptimizerEngine>& opt) -> shell::CommandReply {
            // The DirectX preference is one of the values the Windows backup keeps.
            optimizer::ensure_windows_backup();
            // After a successful switch the audit is built again, so the reply shows the state
            // with the change applied.
            if (auto switched = set_windowed_flip_upgrade(enable); !switched) return fail(switched.error());
            return Json(build_latency_audit(opt->timer_boost_active()));
        },
        arg<bool>("enable"), state<OptimizerEngine>());
    register_benchmark_commands(table);
    register_network_commands(table);
    register_health_commands(table);
}

} // namespace zz::audits
