/*
 * Runs one frame generation session on the calling thread. It sets the device up step by step,
 * publishes the display's figures, then repeats FramePacer::iterate until the running flag falls,
 * the pacer asks to leave or an error comes back. WorkerIo joins the pacer to the real device,
 * capture and clock: it keeps the open source and the frame taken from it, and forwards the
 * drawing calls. The state shared with the engine is read and written under its mutex, held just
 * for short copies, so the engine is not blocked while the device works.
 */
#include "framegen/worker.hpp"

#include "framegen/pacing.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <thread>
#include <unordered_map>

namespace zz::framegen {

using namespace std::chrono_literals;
using platform::FgGpu;

namespace {

// The pacing state machine's view of the real device, window and clock.
class WorkerIo final : public PacerIo {
  public:
    // The shared state and the device are kept by reference and must outlive this object; the
    // worker declares the device first for that reason.
    WorkerIo(SharedFrameGen& shared, FgGpu& gpu, FrameSourceFactory factory)
        : shared_(shared), gpu_(gpu), factory_(std::move(factory)) {}
    // The class is final, so this virtual call from the destructor reaches the override below.
    ~WorkerIo() override { close_capture(); }

    Clock::time_point now() override { return Clock::now(); }
    void sleep_for(std::chrono::microseconds d) override { std::this_thread::sleep_for(d); }
    void yield() override { std::this_thread::yield(); }
    void pump_messages() override { gpu_.pump_messages(); }
    // Answers with a copy, so the lock is free again before the pacer works with the values.
    GpuFrameGenConfig read_config() override {
        std::lock_guard lock(shared_.mutex);
        return shared_.state.config;
    }

    // Notes the process id of each window it reports, so that window_pid can answer later without
    // a new query. A handle seen again overwrites its old entry.
    std::optional<platform::FgWindowInfo> foreground_window() override {
        auto w = platform::fg_foreground_window();
        if (w) pids_[w->handle] = w->pid;
        return w;
    }
    // A factory without a target means the ordinary window capture. source_ changes on success
    // alone.
    bool open_capture(std::uintptr_t window) override {
        auto made = factory_ ? factory_(gpu_, window) : platform::create_window_capture(gpu_, window);
        if (!made) return false; // tried again at the next poll
        source_ = std::move(*made);
        return true;
    }
    // The frame goes before the source it was taken from.
    void close_capture() override {
        frame_.reset();
        source_.reset();
    }
    bool frame_ready() override { return source_ && source_->signal().frame_ready(); }
    bool wait_for_frame(std::chrono::microseconds timeout) override {
        if (!source_) return false;
        return source_->signal().wait_for_frame(timeout);
    }
    // None when there is no source, when the signal is not ready, or when the source yields no
    // frame after all. The sizes are copied out, so the pacer can still use them once copy_frame
    // has given the frame back.
    std::optional<ArrivedFrame> take_frame() override {
        if (!source_ || !source_->signal().take_ready()) return std::nullopt;
        frame_ = source_->take_latest_frame();
        if (!frame_) return std::nullopt;
        return ArrivedFrame{frame_->content_width, frame_->content_height, frame_->texture.width,
                            frame_->texture.height};
    }
    void release_frame() override { frame_.reset(); }
    // Without a source the initial interval stands in, so the pacer gets a usable number before
    // any capture is open.
    std::uint64_t average_interval_us() override {
        return source_ ? source_->signal().average_interval_us() : platform::kInitialFrameIntervalUs;
    }
    // Knows just the windows that foreground_window has reported; others give 0.
    std::uint32_t window_pid(std::uintptr_t window) override {
        const auto it = pids_.find(window);
        return it == pids_.end() ? 0 : it->second;
    }

    bool has_texture_set() override { return gpu_.has_texture_set(); }
    std::pair<std::uint32_t, std::uint32_t> texture_set_size() override { return gpu_.texture_set_size(); }
    bool create_texture_set(std::uint32_t w, std::uint32_t h) override {
        return gpu_.create_texture_set(w, h).has_value(); // a failure is tried again with the next frame
    }
    // Does nothing without a taken frame. A release_frame after it is harmless, since the frame is
    // already empty.
    void copy_frame() override {
        if (frame_) gpu_.copy_frame(frame_->texture);
        frame_.reset(); // the capture gets its buffer back at once
    }
    void compute_optical_flow(const platform::FgConstants& c) override { gpu_.compute_optical_flow(c); }
    Result<void> present(const platform::FgConstants& c, bool synthesize) override {
        return gpu_.render_output_frame(c, synthesize);
    }
    void begin_timing() override { gpu_.begin_timing(); }
    void end_timing() override { gpu_.end_timing(); }
    void collect_timings() override { gpu_.collect_timings(); }
    // The cost per captured frame, not per timing: 12 ms summed over 4 captured frames gives 3,
    // however many timings went into the sum. With 0 captured frames the divisor becomes 1 and the
    // sum is returned as it is.
    std::optional<double> take_gpu_ms(std::uint32_t captured) override {
        if (!gpu_.has_timer()) return std::nullopt;
        const auto [sum, count] = gpu_.take_timings();
        (void)count;
        return sum / double(std::max<std::uint32_t>(captured, 1));
    }

    void show_overlay() override { gpu_.show_overlay(); }
    void hide_overlay() override { gpu_.hide_overlay(); }
    bool place_overlay(const platform::ScreenRect& rect) override { return gpu_.place_overlay(rect).has_value(); }
    platform::FgWindowGeometry window_geometry(std::uintptr_t window) override {
        return platform::fg_window_geometry(window);
    }
    std::uintptr_t overlay_window() override { return gpu_.overlay_window(); }

    std::optional<double> game_fps(std::uint32_t pid) override { return lookup_game_fps(pid, Clock::now()); }
    // The kind decides how far the write goes: waiting sets the state name and the vsync flag,
    // paused_period adds the three figures, and the other kinds also replace the resolution and
    // the message. Fields beyond that point keep their earlier values.
    void write_status(const StatusWrite& w) override {
        std::lock_guard lock(shared_.mutex);
        auto& st = shared_.state;
        st.fg_state = w.fg_state;
        st.vsync_suspect = w.vsync_suspect;
        if (w.kind == StatusWrite::Kind::waiting) return;
        st.captured_game_fps = w.captured_game_fps;
        st.output_display_fps = w.output_display_fps;
        st.gpu_shader_ms = w.gpu_shader_ms;
        if (w.kind == StatusWrite::Kind::paused_period) return;
        st.active_resolution = w.active_resolution;
        st.status_message = w.status_message;
    }

  private:
    SharedFrameGen& shared_;
    FgGpu& gpu_;
    FrameSourceFactory factory_;
    std::unique_ptr<platform::FgFrameSource> source_;
    // Declared after source_, so that it is also destroyed before it.
    std::optional<platform::FgFrameSource::Frame> frame_;
    std::unordered_map<std::uintptr_t, std::uint32_t> pids_;
};

// A stop during the set-up is answered after the step that runs, not after all.
#define ZZ_SETUP_STEP(expr)                                                                                  \
    do {                                                                                                     \
        if (!running.load()) return {};                                                                      \
        if (auto done = (expr); !done) return fail(done.error());                                            \
    } while (false)

} // namespace

// Empty options carry no factory, which open_capture takes as the window capture.
Result<void> run_framegen_worker(SharedFrameGen& shared, const std::atomic<bool>& running) {
    return run_framegen_worker(shared, running, {});
}

// A stop, during the set-up or in the loop, is a success; a failed set-up step or an error from
// the pacer is returned as the failure.
Result<void> run_framegen_worker(SharedFrameGen& shared, const std::atomic<bool>& running,
                                 const WorkerOptions& options) {
    FgGpu gpu; // released in reverse order of creation on every way out
    gpu.prepare_thread();
    GpuFrameGenConfig config;
    {
        std::lock_guard lock(shared.mutex);
        // The output is chosen once from this copy. The pacer reads later settings through
        // read_config, but the output rectangle and the pacing constants stay fixed for the run.
        config = shared.state.config;
    }
    ZZ_SETUP_STEP(gpu.create_factory());
    // The list is not a Result, so the flag is checked by hand here instead of through the macro.
    if (!running.load()) return {};
    const auto outputs = gpu.list_outputs();
    // Must come before the choice, because the chosen index is used on the list right after it.
    if (outputs.empty()) return fail(std::string("Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden."));
    const auto chosen = choose_output(outputs, config.target_output_index);
    gpu.choose_output(chosen);
    const auto output = outputs[chosen].desktop;
    const double hz = usable_refresh_hz(gpu.reported_refresh_hz());
    const auto k = pacing_constants(hz);
    ZZ_SETUP_STEP(gpu.create_device());
    ZZ_SETUP_STEP(gpu.create_programs());
    ZZ_SETUP_STEP(gpu.create_overlay(output));
    ZZ_SETUP_STEP(gpu.create_pipeline());
    if (!running.load()) return {};
    // At least 1, since a reversed rectangle would wrap to a huge unsigned number. An output from
    // 1920 to 3840 is 1920 wide; one from 1920 to 1920 counts as 1.
    const auto w = std::uint32_t(std::max(output.right - output.left, 1));
    const auto h = std::uint32_t(std::max(output.bottom - output.top, 1));
    {
        std::lock_guard lock(shared.mutex);
        auto& st = shared.state;
        st.monitor_hz = hz;
        st.generate_below_fps = k.generate_below_fps;
        st.fg_state = "waiting";
        st.vsync_suspect = false;
        st.active_resolution = fmt::format("{}×{}", w, h);
        st.status_message = fmt::format(
            "DirectComposition WGC Bereit ({}×{} @ {:.0f} Hz) — wechsle ins Spiel (Stop: Ctrl+Alt+G).", w, h, hz);
    }
    // Not a set-up step that can end the run: without a timer take_gpu_ms answers none and the
    // pacing goes on.
    gpu.create_timer();
    // Created after the device, so on every way out the capture is closed while the device still
    // exists.
    WorkerIo io(shared, gpu, options.source);
    FramePacer pacer(io, k, output, platform::current_process_id(), config);
    // The flag is looked at between passes, so a stop takes effect once the running pass has
    // returned.
    while (running.load()) {
        auto step = pacer.iterate();
        if (!step) return fail(step.error());
        if (*step == FramePacer::Step::leave) break;
    }
    return {};
}

} // namespace zz::framegen
