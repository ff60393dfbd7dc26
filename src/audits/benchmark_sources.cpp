/*
 * Bundles the optimizer, GPU boost and frame generation engines into the four callbacks a
 * benchmark recording works with: start the present trace, empty its frame store, take one
 * reading, and ask whether the boost is active. Nothing is measured when the bundle is built; the
 * work happens when the recorder calls a callback.
 */
#include "audits/benchmark_sources.hpp"

#include "audits/present_events.hpp"
#include "framegen/gpu_framegen.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/vram_monitor.hpp"

namespace zz::audits {

BenchmarkSources live_benchmark_sources(const std::shared_ptr<optimizer::LiveMonitorHandle>& monitor,
                                        const std::shared_ptr<optimizer::OptimizerEngine>& opt,
                                        const std::shared_ptr<optimizer::GpuHardwareBoostEngine>& gpu,
                                        const std::shared_ptr<framegen::GpuFrameGenEngine>& framegen) {
    BenchmarkSources s;
    // Without administrator rights the trace stays off and the frame figures stay 0.
    s.start_trace = [] { (void)start_fps_etw_monitor(); };
    s.clear_store = [] { clear_present_store(dxgi_present_store()); };
    // Captures the shared pointers by value, so the engines stay alive as long as this callback
    // does, even after the caller has dropped its own.
    s.read = [monitor, opt, gpu, framegen] {
        // Has to come first: the snapshot takes the suspended and pinned marks as input.
        const auto marks = opt->process_marks();
        const auto snap = optimizer::take_live_snapshot(*monitor, marks.suspended, marks.pinned_bg);
        BenchmarkReading r;
        r.timer_resolution_ms = optimizer::query_timer_resolution().current;
        const auto boost = optimizer::gpu_hardware_boost_status(*gpu);
        const auto generated = framegen->status();
        r.framegen_running = generated.running;
        r.framegen_output_fps = generated.output_display_fps;
        r.vram_used_bytes = snap.gpu_vram_used_bytes;
        r.reclaimable_vram_bytes = snap.reclaimable_vram_bytes;
        r.ram_used_bytes = snap.system_ram_used_bytes;
        // The clocks and the power limit are copied whatever this flag says; it travels with them
        // so that a consumer can tell whether NVML stood behind them.
        r.nvml_available = boost.nvml_available;
        r.power_limit_w = boost.power_limit_w;
        r.core_clock_mhz = boost.core_clock_mhz;
        r.mem_clock_mhz = boost.mem_clock_mhz;
        const auto& fps = snap.fps_metrics;
        r.gpu_3d_busy_pct = fps.gpu_3d_busy_pct;
        r.avg_fps = fps.avg_fps;
        r.one_percent_low_fps = fps.one_percent_low_fps;
        r.frame_time_ms = fps.frame_time_ms;
        r.target_process_name = fps.target_process_name;
        return r;
    };
    s.boost_active = [opt] { return opt->status().active; };
    return s;
}

} // namespace zz::audits
