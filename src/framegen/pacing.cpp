/*
 * Decides when and where each picture of a game is shown over it, with generated pictures in
 * between, and holds the arithmetic for this. A caller runs iterate in a loop; one call does at
 * most a small step: housekeeping, a due scheduled picture, or a new captured frame. process_frame
 * presents the first picture at once and queues the later ones in schedule_, which iterate works
 * off by due time. Counters gathered over at least a second feed status_period, which writes the
 * status and may pause generation when the game is fast enough. System access goes through
 * PacerIo, apart from lookup_game_fps, which reads the shared present store under its lock.
 */
#include "framegen/pacing.hpp"

#include "audits/present_events.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace zz::framegen {

using platform::FgConstants;
using platform::ScreenRect;
using namespace std::chrono_literals;

PacingConstants pacing_constants(double monitor_hz) {
    PacingConstants k;
    k.monitor_hz = monitor_hz;
    k.refresh_period_ms = 1000.0 / monitor_hz;
    k.min_generation_interval_ms = std::max(1.45 * k.refresh_period_ms, 5.5);
    k.triple_threshold_ms = 2.45 * k.refresh_period_ms;
    k.min_step_ms = 0.88 * k.refresh_period_ms;
    // The same limit as min_generation_interval_ms, as a rate: 1000 / 5.5 is 181.8. Change both
    // together, or the reported limit and the one applied drift apart.
    k.generate_below_fps = std::min(monitor_hz / 1.45, 181.8181818181818);
    // Ten percent above the generation limit, so that a game hovering around the limit does not
    // flip between pausing and generating.
    k.pause_threshold_fps = 1.1 * k.generate_below_fps;
    return k;
}

// A missing, NaN or out-of-range rate becomes 144, so the result can be a divisor in
// pacing_constants.
double usable_refresh_hz(std::optional<double> reported) {
    if (reported && *reported >= 30 && *reported <= 600) return *reported;
    return 144;
}

// Index 0 means the output at the desktop origin, wherever it stands in the list, and the first
// one if none lies there. An empty list also gives 0, so the caller must check for that before
// indexing.
std::size_t choose_output(const std::vector<platform::FgOutput>& outputs, std::uint32_t index) {
    if (outputs.empty()) return 0;
    if (index == 0) {
        for (std::size_t i = 0; i < outputs.size(); ++i)
            if (outputs[i].desktop.left == 0 && outputs[i].desktop.top == 0) return i;
        return 0;
    }
    // An index past the end picks the last output: 5 with two outputs gives 1.
    return std::min<std::size_t>(index, outputs.size() - 1);
}

bool qualifies_as_game_window(const platform::FgWindowInfo& w, std::uintptr_t overlay, std::uint32_t own_pid,
                              const ScreenRect& output) {
    static constexpr std::array<std::string_view, 8> kShellClasses{
        "Progman", "WorkerW", "Shell_TrayWnd", "TaskListThumbnailWnd", "MultitaskingViewFrame",
        "Shell_SecondaryTrayWnd", "NotifyIconOverflowWindow", "Windows.UI.Core.CoreWindow"};
    if (w.handle == 0 || w.handle == overlay || w.minimized) return false;
    if (w.pid == 0 || w.pid == own_pid) return false;
    if (std::find(kShellClasses.begin(), kShellClasses.end(), w.class_name) != kShellClasses.end()) return false;
    if (!w.client) return false;
    if (w.client->right - w.client->left < 640 || w.client->bottom - w.client->top < 360) return false;
    // Without a window rectangle the output cannot be checked, and the window is accepted.
    if (!w.window_rect) return true;
    // Summed in 64 bits, as two large 32-bit coordinates could overflow.
    const auto cx = (std::int64_t(w.window_rect->left) + w.window_rect->right) / 2;
    const auto cy = (std::int64_t(w.window_rect->top) + w.window_rect->bottom) / 2;
    // Right and bottom are exclusive, so a centre on the edge shared by two monitors belongs to
    // just one of them.
    return cx >= output.left && cx < output.right && cy >= output.top && cy < output.bottom;
}

// Finds the client area inside the captured texture, in texture fractions. With a 1936×1119
// texture and the client 8 right of and 31 below the frame's corner at 1920×1080, the origin is
// 8/1936 and 31/1119, the size 1920/1936 and 1080/1119.
Crop compute_capture_crop(const platform::FgWindowGeometry& g, std::uint32_t texture_width,
                          std::uint32_t texture_height, std::uint32_t content_width, std::uint32_t content_height) {
    const float tw = float(std::max<std::uint32_t>(texture_width, 1));
    const float th = float(std::max<std::uint32_t>(texture_height, 1));
    const float cw = float(std::max<std::uint32_t>(std::min(content_width, texture_width), 1));
    const float ch = float(std::max<std::uint32_t>(std::min(content_height, texture_height), 1));
    // The fallback when the geometry is missing or the client is tiny: everything the content
    // fills, which can be less than the texture.
    const Crop full{0, 0, std::clamp(cw / tw, 0.1f, 1.0f), std::clamp(ch / th, 0.1f, 1.0f)};
    if (!g.frame || !g.client) return full;
    const float client_w = float(g.client->right - g.client->left);
    const float client_h = float(g.client->bottom - g.client->top);
    if (client_w < 320 || client_h < 240) return full;
    float dx = float(g.client->left - g.frame->left);
    float dy = float(g.client->top - g.frame->top);
    if (dx < 1) dx = 0;
    if (dy < 1) dy = 0;
    Crop c;
    // The cap at 0.5 also keeps the upper bound of the size clamps below above their lower bound
    // of 0.1, which std::clamp requires.
    c.origin_u = std::min(dx / tw, 0.5f);
    c.origin_v = std::min(dy / th, 0.5f);
    const float visible_w = std::min(cw - dx, client_w);
    const float visible_h = std::min(ch - dy, client_h);
    c.size_u = std::clamp(visible_w / tw, 0.1f, 1.0f - c.origin_u);
    c.size_v = std::clamp(visible_h / th, 0.1f, 1.0f - c.origin_v);
    return c;
}

// Slot numbers are a contract with the shaders and with present, which reads slot 13 back. Sizes
// are raised to 1 before they divide.
FgConstants output_pass_constants(const GpuFrameGenConfig& c, float blend_t, const Crop& crop, float src_fps,
                                  float out_fps, std::uint32_t overlay_w, std::uint32_t overlay_h,
                                  std::uint32_t set_w, std::uint32_t set_h) {
    FgConstants k{};
    k[0] = 1.0f / float(std::max<std::uint32_t>(set_w, 1));
    k[1] = 1.0f / float(std::max<std::uint32_t>(set_h, 1));
    k[2] = blend_t;
    k[3] = std::clamp(c.sharpness, 0.0f, 1.0f);
    k[4] = std::clamp(c.vibrance, 0.0f, 0.6f);
    k[5] = std::clamp(c.shadow_lift, 0.0f, 0.6f);
    k[6] = src_fps;
    k[7] = out_fps;
    k[8] = crop.origin_u;
    k[9] = crop.origin_v;
    k[10] = crop.size_u;
    k[11] = crop.size_v;
    k[12] = c.show_fps_hud ? 1.0f : 0.0f;
    // Set only for a picture to be synthesized: blend 0.5 gives 1, a real frame with blend 0 gives
    // 0.
    k[13] = blend_t > 0.05f && c.frame_gen_2x ? 1.0f : 0.0f;
    k[14] = float(overlay_w);
    k[15] = float(overlay_h);
    k[16] = 1.0f / float(std::max<std::uint32_t>(overlay_w, 1));
    k[17] = 1.0f / float(std::max<std::uint32_t>(overlay_h, 1));
    k[18] = float(set_w);
    k[19] = float(set_h);
    k[20] = float(std::min<std::uint32_t>(c.hud_corner, 3));
    k[21] = std::clamp(c.hud_scale, 0.75f, 2.0f);
    k[22] = c.frame_gen_2x && c.frame_gen_multiplier >= 2 && c.hud_show_game_fps ? 1.0f : 0.0f;
    k[23] = 0;
    return k;
}

// Uses the slot layout of output_pass_constants, but slots 8 and 9 stay zero and 10 and 11 are 1,
// so the pass works on the whole texture and not on the crop.
FgConstants flow_pass_constants(const GpuFrameGenConfig& c, float src_fps, float out_fps, std::uint32_t overlay_w,
                                std::uint32_t overlay_h, std::uint32_t set_w, std::uint32_t set_h) {
    FgConstants k{};
    k[0] = 1.0f / float(std::max<std::uint32_t>(set_w, 1));
    k[1] = 1.0f / float(std::max<std::uint32_t>(set_h, 1));
    k[2] = 0.5f;
    k[3] = c.sharpness;
    k[4] = c.vibrance;
    k[5] = c.shadow_lift;
    k[6] = src_fps;
    k[7] = out_fps;
    k[10] = 1;
    k[11] = 1;
    k[13] = 1;
    k[14] = float(overlay_w);
    k[15] = float(overlay_h);
    // 16–17 are set per pass from its target's size.
    k[18] = float(set_w);
    k[19] = float(set_h);
    k[21] = 1;
    k[22] = 1;
    return k;
}

// Gives the game's own rate from traced presents, or nothing when no session runs, the process was
// not seen within the last second, or fewer than 10 samples exist. The lock is held throughout,
// since the tracker is read in place.
std::optional<double> lookup_game_fps(std::uint32_t pid, Clock::time_point now) {
    auto& store = audits::dxgi_present_store();
    std::lock_guard lock(store.mutex);
    const auto& t = store.tracker;
    if (!t.session_running) return std::nullopt;
    const auto seen = t.last_seen.find(pid);
    if (seen == t.last_seen.end() || now - seen->second >= 1s) return std::nullopt;
    const auto ring = t.frame_times_ms.find(pid);
    if (ring == t.frame_times_ms.end() || ring->second.size() < 10) return std::nullopt;
    const auto values = ring->second.values();
    // Averages the newest 240 frame times at most; a mean of 12.5 ms gives 80 fps.
    const std::size_t n = std::min<std::size_t>(values.size(), 240);
    double sum = 0;
    for (std::size_t i = values.size() - n; i < values.size(); ++i)
        sum += values[i];
    const double mean = sum / double(n);
    // Written as a negation so that NaN is rejected as well.
    if (!(mean > 0)) return std::nullopt;
    return 1000.0 / mean;
}

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

Clock::duration from_ms(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// At least 1 even for an empty or inverted rectangle, so the difference never wraps when made
// unsigned.
std::uint32_t side(std::int32_t a, std::int32_t b) {
    return std::uint32_t(std::max(b - a, 1));
}

bool operator_equal(const ScreenRect& a, const ScreenRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

FramePacer::FramePacer(PacerIo& io, const PacingConstants& k, const ScreenRect& output, std::uint32_t own_pid,
                       GpuFrameGenConfig config)
    : io_(io), k_(k), output_(output), own_pid_(own_pid), config_(config), ow_(side(output.left, output.right)),
      oh_(side(output.top, output.bottom)), placed_(output) {
    // Setting these a second back makes the first iterate look for a window at once. The
    // configuration passed in is used for the first 50 ms.
    const auto now = io_.now();
    last_poll_ = last_crop_ = last_present_ = now - 1s;
    period_start_ = last_config_ = last_pump_ = last_frame_ = now;
}

// The time is taken once, so all decisions of a call agree on it. leave is returned only when a
// fresh configuration is disabled; an error means a picture could not be presented.
Result<FramePacer::Step> FramePacer::iterate() {
    const auto now = io_.now();
    if (now - last_pump_ >= 16ms) {
        io_.pump_messages();
        last_pump_ = now;
    }
    if (now - last_config_ >= 50ms) {
        config_ = io_.read_config();
        last_config_ = now;
        if (!config_.enabled) return Step::leave;
    }
    if (now - last_poll_ >= 200ms) {
        poll_window(now);
        last_poll_ = now;
    }
    if (window_ == 0) {
        io_.sleep_for(20ms);
        return Step::go_on;
    }
    // A window that stopped delivering frames (hung, or its capture broke) must not
    // leave its last picture over whatever happens beneath.
    if (shown_ && now - last_frame_ >= kStallTimeout) {
        // previous_ is dropped as well, so the first frame after the stall is shown as it is.
        // process_frame brings the overlay back.
        io_.hide_overlay();
        shown_ = false;
        previous_ = false;
        schedule_.clear();
    }
    if (!schedule_.empty()) {
        const auto front = schedule_.front();
        // At most one scheduled picture goes out per call. Without textures the entry is dropped
        // unshown.
        if (now >= front.due) {
            schedule_.pop_front();
            if (io_.has_texture_set()) {
                if (auto p = present(front.blend_t); !p) return fail(p.error());
                last_present_ = now;
                ++presented_;
            }
            return Step::go_on;
        }
        // A new frame makes the rest of the schedule stale. If the real picture was still queued,
        // it is shown now, before process_frame copies the new one, unless something was presented
        // less than 1.4 ms ago.
        if (io_.frame_ready()) {
            const bool real_waiting = std::any_of(schedule_.begin(), schedule_.end(),
                                                  [](const ScheduledFrame& f) { return f.blend_t <= 0.05f; });
            schedule_.clear();
            if (real_waiting && now - last_present_ >= 1400us && io_.has_texture_set()) {
                if (auto p = present(0.0f); !p) return fail(p.error());
                last_present_ = now;
                ++presented_;
            }
        } else {
            const auto remaining = front.due - now;
            // Waits until 0.9 ms before the due time and yields for the rest, as a wait can
            // overrun. With 5 ms left it waits up to 4.1 ms.
            if (remaining > 1500us)
                io_.wait_for_frame(std::chrono::duration_cast<std::chrono::microseconds>(remaining - 900us));
            else
                io_.yield();
            return Step::go_on;
        }
    }
    return process_frame(now);
}

// Follows the foreground window. A different game window replaces the capture at once, while a
// missing one is tolerated for one poll.
void FramePacer::poll_window(Clock::time_point now) {
    const auto w = io_.foreground_window();
    const bool found = w && qualifies_as_game_window(*w, io_.overlay_window(), own_pid_, output_);
    if (found && w->handle == window_) {
        missing_since_.reset();
        return;
    }
    if (found) {
        if (window_ != 0) io_.close_capture();
        // Cleared before opening, so that a failed capture leaves no window and the next poll
        // tries again.
        window_ = 0;
        schedule_.clear();
        if (io_.open_capture(w->handle)) {
            window_ = w->handle;
            crop_stale_ = true;
            // Gives the new capture the full stall timeout before its first frame.
            last_frame_ = now;
        }
        missing_since_.reset();
        previous_ = false;
        return;
    }
    if (!missing_since_) missing_since_ = now;
    // Polls are at least 200 ms apart, so the second miss in a row gets here.
    if (now - *missing_since_ >= 200ms) lose_window();
}

// Runs again on each later miss; the overlay and the capture are touched only if they are still
// up, and the waiting status is written each time.
void FramePacer::lose_window() {
    if (shown_) io_.hide_overlay();
    if (window_ != 0) io_.close_capture();
    window_ = 0;
    schedule_.clear();
    StatusWrite w;
    w.kind = StatusWrite::Kind::waiting;
    w.fg_state = "waiting";
    io_.write_status(w);
    vsync_streak_ = 0;
    shown_ = false;
    previous_ = false;
}

Result<void> FramePacer::present(float blend) {
    const auto [sw, sh] = io_.texture_set_size();
    const auto constants =
        output_pass_constants(config_, blend, crop_, badge_game_fps_, badge_out_fps_, ow_, oh_, sw, sh);
    // Taken from the constants, so the shader and the call cannot disagree on whether this picture
    // is synthesized.
    const bool synthesize = constants[13] > 0.5f;
    if (auto done = io_.present(constants, synthesize); !done) {
        // A frozen topmost picture over the whole monitor is worse than none.
        io_.hide_overlay();
        shown_ = false;
        return fail("GPU-Gerät nicht mehr verfügbar: " + done.error());
    }
    return {};
}

void FramePacer::place_for(const ArrivedFrame& f) {
    const auto g = io_.window_geometry(window_);
    crop_ = compute_capture_crop(g, f.texture_width, f.texture_height, f.content_width, f.content_height);
    // A game smaller than the output is shown where it is, 1:1, so that what the
    // player sees lies where the clicks that pass through the overlay land; only
    // with the upscale option is it stretched over the whole output.
    const bool covers = f.content_width + 4 >= side(output_.left, output_.right) &&
                        f.content_height + 4 >= side(output_.top, output_.bottom);
    // The 4 pixels of tolerance above let a 1916 wide game count as covering a 1920 wide output.
    ScreenRect wanted = output_;
    if (!covers && !config_.upscale_active_window && g.client) wanted = *g.client;
    if (operator_equal(wanted, placed_)) return;
    // The size and place are stored only after a successful move, so the constants match the real
    // overlay and the next call tries again.
    if (io_.place_overlay(wanted)) {
        placed_ = wanted;
        ow_ = side(wanted.left, wanted.right);
        oh_ = side(wanted.top, wanted.bottom);
    }
}

// Takes one captured frame from arrival to its first presentation. Each path that goes on after
// taking a frame releases it.
Result<FramePacer::Step> FramePacer::process_frame(Clock::time_point now) {
    if (!io_.frame_ready()) {
        io_.wait_for_frame(8ms);
        return Step::go_on;
    }
    const auto taken = io_.take_frame();
    if (!taken) return Step::go_on;
    const auto f = *taken;
    latest_ = f;
    last_frame_ = now;
    // Pausing hides the overlay, so it is allowed only where the game covers the output by itself.
    pause_allowed_ = config_.frame_gen_2x && config_.frame_gen_multiplier >= 2 && config_.pause_when_not_needed &&
                     f.content_width + 4 >= side(output_.left, output_.right) &&
                     f.content_height + 4 >= side(output_.top, output_.bottom);
    const double average_ms = double(io_.average_interval_us()) / 1000.0;
    if (paused_) {
        // While paused, frames are only counted. At 144 Hz the pause ends once the average
        // interval reaches 10.07 ms, though it began at about 109.2 fps; the gap stops rapid
        // switching.
        if (average_ms < k_.min_generation_interval_ms && pause_allowed_) {
            ++captured_;
            paused_status(now);
            io_.release_frame();
            return Step::go_on;
        }
        paused_ = false;
        pause_armed_ = false;
        restart_period(now);
    }
    const auto wanted = platform::fg_set_sizes(f.texture_width, f.texture_height);
    // New textures hold no earlier picture, so previous_ is cleared and the next generation waits
    // for a second frame.
    if (!io_.has_texture_set() || io_.texture_set_size() != std::pair{wanted.width, wanted.height}) {
        if (io_.create_texture_set(f.texture_width, f.texture_height)) {
            crop_stale_ = true;
            previous_ = false;
        }
    }
    if (!io_.has_texture_set()) {
        paused_ = false;
        io_.release_frame();
        return Step::go_on;
    }
    io_.copy_frame();
    // Placed before the overlay is first shown, so it appears in the right spot.
    if (crop_stale_ || now - last_crop_ >= 500ms) {
        place_for(f);
        last_crop_ = now;
        crop_stale_ = false;
    }
    if (!shown_) {
        io_.show_overlay();
        shown_ = true;
    }
    // The upper bound lies above the 45 ms limit below, so a slow game is still recognized as too
    // slow.
    const double interval = std::clamp(average_ms, 2.5, 50.0);
    last_interval_ms_ = interval;
    const bool configured = config_.frame_gen_2x && config_.frame_gen_multiplier >= 2;
    // Tripling must be configured and also fit the refresh rate: at 144 Hz an interval of 20 ms
    // gets 3, one of 13.3 ms gets 2.
    multiplier_ = !configured ? 1 : (config_.frame_gen_multiplier >= 3 && interval >= k_.triple_threshold_ms) ? 3 : 2;
    if (configured && previous_ && interval >= k_.min_generation_interval_ms && interval <= 45.0) {
        const auto [sw, sh] = io_.texture_set_size();
        io_.begin_timing();
        io_.compute_optical_flow(flow_pass_constants(config_, badge_game_fps_, badge_out_fps_, ow_, oh_, sw, sh));
        io_.end_timing();
        ++cycles_;
        // The floor keeps pictures nearly a refresh apart. At 144 Hz, 20 ms tripled gives steps of
        // 6.67 ms; 10.5 ms doubled would give 5.25 and is raised to 6.11.
        const double step = std::clamp(interval / multiplier_, k_.min_step_ms, 33.3);
        const auto base = now;
        if (multiplier_ == 3) {
            if (auto p = present(0.333f); !p) return fail(p.error());
            // Entries must be added in due order, as iterate looks only at the front. The real
            // frame comes last, two steps after the first generated picture.
            schedule_.push_back({0.667f, base + from_ms(step)});
            schedule_.push_back({0.0f, base + from_ms(2 * step)});
        } else {
            if (auto p = present(0.5f); !p) return fail(p.error());
            schedule_.push_back({0.0f, base + from_ms(step)});
        }
    } else {
        if (auto p = present(0.0f); !p) return fail(p.error());
    }
    last_present_ = now;
    io_.collect_timings();
    ++captured_;
    ++presented_;
    if (now - period_start_ >= 1s) status_period(now);
    // status_period may have just paused and hidden the overlay; setting shown_ then would be
    // wrong.
    if (!paused_) {
        previous_ = true;
        shown_ = true;
    }
    io_.release_frame();
    return Step::go_on;
}

// Prefers the traced rate unless it falls below 90 percent of the captured one: with 60 captured,
// 58 is taken and 40 is ignored.
double FramePacer::game_rate(double measured) {
    if (window_ != 0)
        if (const auto traced = io_.game_fps(io_.window_pid(window_)); traced && *traced >= 0.9 * measured)
            return *traced;
    return measured;
}

// The counters are divided by the time since period_start_, so they restart together with it.
void FramePacer::restart_period(Clock::time_point now) {
    period_start_ = now;
    captured_ = presented_ = cycles_ = 0;
}

void FramePacer::status_period(Clock::time_point now) {
    const double elapsed = std::max(ms_between(period_start_, now) / 1000.0, 0.001);
    const double gpu_ms = io_.take_gpu_ms(captured_).value_or(0.0);
    const double game = game_rate(double(captured_) / elapsed);
    const double out = double(presented_) / elapsed;
    // A rate within 4 percent of a half, third or quarter of the refresh rate hints at vsync; at
    // 144 Hz, 70 fps is near 72. Three such periods in a row raise the suspicion.
    bool near_divisor = false;
    for (double d : {2.0, 3.0, 4.0}) {
        const double target = k_.monitor_hz / d;
        if (std::abs(game - target) <= 0.04 * target) near_divisor = true;
    }
    if (game > 10 && near_divisor) {
        if (vsync_streak_ != UINT32_MAX) ++vsync_streak_;
    } else {
        vsync_streak_ = 0;
    }
    bool just_paused = false;
    // The first fast period without generation only arms the pause and the second carries it out,
    // so a short burst does not hide the overlay.
    if (pause_allowed_ && cycles_ == 0 && game >= k_.pause_threshold_fps) {
        if (pause_armed_) {
            schedule_.clear();
            pause_armed_ = false;
            io_.hide_overlay();
            paused_ = true;
            shown_ = false;
            just_paused = true;
        } else {
            pause_armed_ = true;
        }
    } else {
        pause_armed_ = false;
    }
    const bool configured = config_.frame_gen_2x && config_.frame_gen_multiplier >= 2;
    StatusWrite w;
    // The state counts as generating when at least half the captured frames started a cycle: 40
    // cycles for 100 frames is too few, and the last interval then tells slow from fast.
    if (just_paused)
        w.fg_state = "paused";
    else if (!configured)
        w.fg_state = "off";
    else if (double(captured_) * 0.5 > double(cycles_))
        w.fg_state = last_interval_ms_ > 45.0 ? "game_slow" : "game_fast";
    else
        w.fg_state = "generating";
    std::string label;
    if (config_.frame_gen_2x) {
        label = multiplier_ == 3 ? "3×" : "2×";
    } else {
        // Guarded because the unsigned subtraction would wrap for sizes below 4.
        const std::uint32_t lw = ow_ < 4 ? 0 : ow_ - 4, lh = oh_ < 4 ? 0 : oh_ - 4;
        label = latest_.content_width < lw || latest_.content_height < lh ? "Hochskalieren" : "Nachschärfen";
    }
    w.vsync_suspect = vsync_streak_ >= 3;
    w.captured_game_fps = game;
    w.output_display_fps = out;
    w.gpu_shader_ms = gpu_ms;
    w.active_resolution = fmt::format("{}×{} → {}×{}", latest_.content_width, latest_.content_height, ow_, oh_);
    w.status_message = fmt::format("{}: {:.0f} → {:.0f} FPS ({:.0f} Hz · {}×{} → {}×{} · {:.2f} ms GPU)", label,
                                   game, out, k_.monitor_hz, latest_.content_width, latest_.content_height, ow_,
                                   oh_, gpu_ms);
    io_.write_status(w);
    // Later presents show these rates in their constants until the next period ends.
    badge_game_fps_ = float(game);
    badge_out_fps_ = float(out);
    restart_period(now);
}

void FramePacer::paused_status(Clock::time_point now) {
    if (now - period_start_ < 1s) return;
    const double elapsed = ms_between(period_start_, now) / 1000.0;
    const double game = game_rate(double(captured_) / elapsed);
    StatusWrite w;
    w.kind = StatusWrite::Kind::paused_period;
    w.fg_state = "paused";
    w.captured_game_fps = game;
    // Nothing is presented while paused, so the output rate is taken as the game's, limited by the
    // monitor.
    w.output_display_fps = std::min(game, k_.monitor_hz);
    io_.write_status(w);
    period_start_ = now;
    // presented_ and cycles_ need no reset, as they stay zero during a pause.
    captured_ = 0;
}

} // namespace zz::framegen
