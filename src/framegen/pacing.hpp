#pragma once
// The worker's decisions, free of Direct3D: the figures derived from the refresh
// rate, the choice of output and game window, the capture crop, and the pacing
// state machine that turns frame arrivals into presents and status writes. The
// state machine talks to the device, the window and the clock through PacerIo, so
// that tests drive it with a held clock and scripted arrivals.
#include "framegen/gpu_framegen.hpp"
#include "platform/framegen.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zz::framegen {

using Clock = std::chrono::steady_clock;

struct PacingConstants {
    double monitor_hz = 144;
    double refresh_period_ms = 0;
    double min_generation_interval_ms = 0;
    double triple_threshold_ms = 0;
    double min_step_ms = 0;
    double generate_below_fps = 0;
    double pause_threshold_fps = 0;
};
PacingConstants pacing_constants(double monitor_hz);
// The display's reported frequency when it lies in 30..600 Hz, else 144.
double usable_refresh_hz(std::optional<double> reported);
// 0: the output at the desktop origin (else the first); n: the n-th, at most the last.
std::size_t choose_output(const std::vector<platform::FgOutput>& outputs, std::uint32_t index);

// Whether the foreground window is a game window to follow on this output.
bool qualifies_as_game_window(const platform::FgWindowInfo& w, std::uintptr_t overlay, std::uint32_t own_pid,
                              const platform::ScreenRect& output);

struct Crop {
    float origin_u = 0, origin_v = 0, size_u = 1, size_v = 1;
};
Crop compute_capture_crop(const platform::FgWindowGeometry& g, std::uint32_t texture_width,
                          std::uint32_t texture_height, std::uint32_t content_width, std::uint32_t content_height);

// The constants of the output pass and of the pyramid and flow passes.
platform::FgConstants output_pass_constants(const GpuFrameGenConfig& c, float blend_t, const Crop& crop,
                                            float src_fps, float out_fps, std::uint32_t overlay_w,
                                            std::uint32_t overlay_h, std::uint32_t set_w, std::uint32_t set_h);
platform::FgConstants flow_pass_constants(const GpuFrameGenConfig& c, float src_fps, float out_fps,
                                          std::uint32_t overlay_w, std::uint32_t overlay_h, std::uint32_t set_w,
                                          std::uint32_t set_h);

// Mean of the newest frame times of a process in the present store, as a rate.
std::optional<double> lookup_game_fps(std::uint32_t pid, Clock::time_point now);

struct ScheduledFrame {
    float blend_t = 0;
    Clock::time_point due;
};

// What the state machine writes into the engine's state.
struct StatusWrite {
    enum class Kind { period, paused_period, waiting, ready } kind = Kind::period;
    std::string fg_state;
    bool vsync_suspect = false;
    double captured_game_fps = 0;
    double output_display_fps = 0;
    double gpu_shader_ms = 0;
    std::string active_resolution;
    std::string status_message;
};

// A taken frame, as the state machine sees it.
struct ArrivedFrame {
    std::uint32_t content_width = 1, content_height = 1;
    std::uint32_t texture_width = 1, texture_height = 1;
};

class PacerIo {
  public:
    virtual ~PacerIo() = default;
    virtual Clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::microseconds d) = 0;
    virtual void yield() = 0;
    virtual void pump_messages() = 0;
    virtual GpuFrameGenConfig read_config() = 0;

    // The game window and its capture.
    virtual std::optional<platform::FgWindowInfo> foreground_window() = 0;
    virtual bool open_capture(std::uintptr_t window) = 0; // false: try again at the next poll
    virtual void close_capture() = 0;
    virtual bool frame_ready() = 0;
    virtual bool wait_for_frame(std::chrono::microseconds timeout) = 0;
    virtual std::optional<ArrivedFrame> take_frame() = 0; // held until release_frame
    virtual void release_frame() = 0;
    virtual std::uint64_t average_interval_us() = 0;
    virtual std::uint32_t window_pid(std::uintptr_t window) = 0;

    // The device.
    virtual bool has_texture_set() = 0;
    virtual std::pair<std::uint32_t, std::uint32_t> texture_set_size() = 0;
    virtual bool create_texture_set(std::uint32_t w, std::uint32_t h) = 0;
    virtual void copy_frame() = 0; // the taken frame into the next slot
    virtual void compute_optical_flow(const platform::FgConstants& c) = 0;
    virtual Result<void> present(const platform::FgConstants& c, bool synthesize) = 0;
    virtual void begin_timing() = 0;
    virtual void end_timing() = 0;
    virtual void collect_timings() = 0;
    virtual std::optional<double> take_gpu_ms(std::uint32_t captured_frames) = 0; // none without a timer

    // The overlay.
    virtual void show_overlay() = 0;
    virtual void hide_overlay() = 0;
    virtual bool place_overlay(const platform::ScreenRect& rect) = 0;
    virtual platform::FgWindowGeometry window_geometry(std::uintptr_t window) = 0;
    virtual std::uintptr_t overlay_window() = 0;

    virtual std::optional<double> game_fps(std::uint32_t pid) = 0;
    virtual void write_status(const StatusWrite& w) = 0;
};

// One worker run's loop state. iterate() runs one pass of the main loop; it answers
// whether to go on, or the error that ends the worker.
class FramePacer {
  public:
    FramePacer(PacerIo& io, const PacingConstants& k, const platform::ScreenRect& output, std::uint32_t own_pid,
               GpuFrameGenConfig config);

    enum class Step { go_on, leave };
    Result<Step> iterate();

    // For tests and the status.
    const std::deque<ScheduledFrame>& schedule() const { return schedule_; }
    bool overlay_shown() const { return shown_; }
    bool paused() const { return paused_; }
    std::uint32_t overlay_width() const { return ow_; }
    std::uint32_t overlay_height() const { return oh_; }

    // How long a followed window may stay silent before its picture is taken away.
    static constexpr std::chrono::milliseconds kStallTimeout{500};

  private:
    void poll_window(Clock::time_point now);
    void lose_window();
    Result<Step> process_frame(Clock::time_point now);
    Result<void> present(float blend);
    void status_period(Clock::time_point now);
    void paused_status(Clock::time_point now);
    void restart_period(Clock::time_point now);
    void place_for(const ArrivedFrame& f);
    double game_rate(double measured);

    PacerIo& io_;
    PacingConstants k_;
    platform::ScreenRect output_;
    std::uint32_t own_pid_;
    GpuFrameGenConfig config_;
    std::uint32_t ow_, oh_; // the overlay's size
    platform::ScreenRect placed_;

    std::uintptr_t window_ = 0; // the followed window; 0 without a capture
    std::deque<ScheduledFrame> schedule_;
    Crop crop_;
    bool crop_stale_ = true;
    Clock::time_point period_start_, last_present_, last_crop_, last_poll_, last_config_, last_pump_,
        last_frame_;
    std::optional<Clock::time_point> missing_since_;
    std::uint32_t captured_ = 0, presented_ = 0, cycles_ = 0;
    bool shown_ = false, previous_ = false, paused_ = false, pause_armed_ = false;
    std::uint32_t vsync_streak_ = 0;
    float badge_game_fps_ = 60, badge_out_fps_ = 120;
    int multiplier_ = 1;
    double last_interval_ms_ = 16.667;
    bool pause_allowed_ = false;
    ArrivedFrame latest_{};
};

} // namespace zz::framegen
