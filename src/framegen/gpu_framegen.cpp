/*
 * Runs the frame generation worker on one thread at a time and reports its state. The engine and
 * the worker share a mutex-guarded state and an atomic running flag: the engine sets the flag to
 * claim a start and clears it to ask for an end, and the worker's thread clears it on its way out.
 * A separate mutex guards the thread handle. update, toggle and close_for_exit all come down to
 * start and stop, and a status call returns a rounded copy of the shared state.
 */
#include "framegen/gpu_framegen.hpp"

#include "core/twin_text.hpp"
#include "framegen/worker.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace zz::framegen {

using json::RecordReader;

// Uses the same thirteen keys that read_gpu_framegen_config accepts, so a config sent out in a
// status can be sent back as it is.
Json to_json_value(const GpuFrameGenConfig& c) {
    Json j = Json::object();
    j["enabled"] = c.enabled;
    j["frame_gen_2x"] = c.frame_gen_2x;
    j["frame_gen_multiplier"] = c.frame_gen_multiplier;
    j["upscale_active_window"] = c.upscale_active_window;
    j["sharpness"] = c.sharpness;
    j["vibrance"] = c.vibrance;
    j["shadow_lift"] = c.shadow_lift;
    j["show_fps_hud"] = c.show_fps_hud;
    j["target_output_index"] = c.target_output_index;
    j["hud_corner"] = c.hud_corner;
    j["hud_scale"] = c.hud_scale;
    j["hud_show_game_fps"] = c.hud_show_game_fps;
    j["pause_when_not_needed"] = c.pause_when_not_needed;
    return j;
}

Result<GpuFrameGenConfig> read_gpu_framegen_config(const Json& j) {
    GpuFrameGenConfig c;
    RecordReader r(j, "GpuFrameGenConfig",
                   {"enabled", "frame_gen_2x", "frame_gen_multiplier", "upscale_active_window", "sharpness",
                    "vibrance", "shadow_lift", "show_fps_hud", "target_output_index", "hud_corner", "hud_scale",
                    "hud_show_game_fps", "pause_when_not_needed"},
                   9);
    // The array form has no gaps, so the optional keys are optional only by name.
    r.required(c.enabled)
        .required(c.frame_gen_2x)
        .optional_or_null(c.frame_gen_multiplier)
        .required(c.upscale_active_window)
        .required(c.sharpness, json::read_finite_float)
        .required(c.vibrance, json::read_finite_float)
        .required(c.shadow_lift, json::read_finite_float)
        .required(c.show_fps_hud)
        .required(c.target_output_index)
        .optional_or_null(c.hud_corner)
        .optional_or_null(c.hud_scale)
        .optional_or_null(c.hud_show_game_fps)
        .optional_or_null(c.pause_when_not_needed);
    return r.finish(std::move(c));
}

GpuFrameGenConfig clamp_strengths(GpuFrameGenConfig c) {
    c.sharpness = std::clamp(c.sharpness, 0.0f, 1.0f);
    c.vibrance = std::clamp(c.vibrance, 0.0f, 0.6f);
    c.shadow_lift = std::clamp(c.shadow_lift, 0.0f, 0.6f);
    return c;
}

// The scale is the number of steps per unit: 59.96 at scale 10 gives 599.6, then 600, then 60.0;
// scale 1 rounds to whole numbers.
double round_to(double value, double scale) {
    return std::round(value * scale) / scale; // std::round goes half away from zero
}

Json to_json_value(const GpuFrameGenStatus& s) {
    Json j = Json::object();
    j["running"] = s.running;
    j["config"] = to_json_value(s.config);
    j["captured_game_fps"] = s.captured_game_fps;
    j["output_display_fps"] = s.output_display_fps;
    j["gpu_shader_ms"] = s.gpu_shader_ms;
    j["active_resolution"] = s.active_resolution;
    j["status_message"] = s.status_message;
    j["last_error"] = json::nullable(s.last_error);
    j["fg_state"] = s.fg_state;
    j["monitor_hz"] = s.monitor_hz;
    j["generate_below_fps"] = s.generate_below_fps;
    j["vsync_suspect"] = s.vsync_suspect;
    j["status_message_en"] = s.status_message_en;
    return j;
}

std::string framegen_message_en(std::string_view message) {
    using enum ErrorFrame::Detail;
    // The German texts must stay identical to the messages set by the engine below. A message that
    // matches no frame is shown untranslated in the English field.
    static constexpr ErrorFrame frames[] = {
        {"Bereit.", "", "Ready.", "", none},
        {"Wird gestartet …", "", "Starting …", "", none},
        {"Gestoppt — 0 % GPU-Last.", "", "Stopped — 0 % GPU load.", "", none},
        {"ZizirurIzudur wird beendet — die Frame-Generierung bleibt aus.", "",
         "ZizirurIzudur is closing — frame generation stays off.", "", none},
        {"DirectComposition WGC Bereit (", ") — wechsle ins Spiel (Stop: Ctrl+Alt+G).",
         "DirectComposition WGC ready (", ") — switch to the game (stop: Ctrl+Alt+G).", kept},
        {"Hochskalieren: ", "", "Upscaling: ", "", kept},
        {"Nachschärfen: ", "", "Sharpening: ", "", kept},
        {"2×: ", "", "2×: ", "", kept},
        {"3×: ", "", "3×: ", "", kept},
        {"GPU Frame-Gen gestoppt: ", "", "GPU frame generation stopped: ", "", nested},
        {"GPU Frame-Gen gestoppt: ", "", "GPU frame generation stopped: ", "", kept},
        // The worker's own errors.
        {"Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden.", "",
         "No DXGI monitor output found for GPU frame generation.", "", none},
        {"GPU-Gerät nicht mehr verfügbar: ", "", "GPU device no longer available: ", "", kept},
        {"Thread konnte nicht gestartet werden: ", "", "The thread could not be started: ", "", kept},
    };
    return twin_error(message, frames).value_or(std::string(message));
}

namespace {

// Turns the exception that std::thread throws when the system refuses a thread into an error, so
// start can report it.
Result<std::thread> spawn_named_thread(std::function<void()> body) {
    try {
        return std::thread([body = std::move(body)] {
            platform::set_current_thread_name(std::string(kWorkerThreadName));
            body();
        });
    } catch (const std::system_error& e) {
        return fail(std::string(e.what()));
    }
}

} // namespace

// The thread's whole life: an exception from the worker becomes an ordinary error, since one
// leaving a thread would end the program. The flag is cleared last, after a failure's text is
// stored, and on a normal end too, so a later start is possible.
void framegen_thread_main(SharedFrameGen& shared, std::atomic<bool>& running, const FrameGenWorker& worker) {
    Result<void> outcome;
    try {
        outcome = worker(shared, running);
    } catch (const std::exception& e) {
        outcome = fail(std::string(e.what()));
    }
    if (!outcome) {
        // The worker has returned by now, so its own locks cannot clash with this one.
        std::lock_guard lock(shared.mutex);
        shared.state.last_error = outcome.error();
        shared.state.status_message = "GPU Frame-Gen gestoppt: " + outcome.error();
        shared.state.config.enabled = false;
    }
    running.store(false);
}

GpuFrameGenEngine::GpuFrameGenEngine()
    : GpuFrameGenEngine([](SharedFrameGen& shared, const std::atomic<bool>& running) {
          return run_framegen_worker(shared, running);
      }) {}

// The state and the flag are shared pointers because the thread's closure holds them as well. An
// empty spawn falls back to spawn_named_thread.
GpuFrameGenEngine::GpuFrameGenEngine(FrameGenWorker worker, ThreadSpawner spawn)
    : shared_(std::make_shared<SharedFrameGen>()), running_(std::make_shared<std::atomic<bool>>(false)),
      worker_(std::move(worker)), spawn_(spawn ? std::move(spawn) : ThreadSpawner(spawn_named_thread)) {}

// The flag is cleared before the join, otherwise the join would wait for a worker that was never
// told to end.
GpuFrameGenEngine::~GpuFrameGenEngine() {
    running_->store(false);
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) thread_.join();
}

GpuFrameGenStatus GpuFrameGenEngine::status() const {
    GpuFrameGenStatus s;
    {
        // All fields are copied under one lock, so they belong together; the translation and the
        // running flag follow outside it.
        std::lock_guard lock(shared_->mutex);
        const auto& st = shared_->state;
        s.config = st.config;
        s.captured_game_fps = round_to(st.captured_game_fps, 10);
        s.output_display_fps = round_to(st.output_display_fps, 10);
        s.gpu_shader_ms = round_to(st.gpu_shader_ms, 100);
        s.active_resolution = st.active_resolution;
        s.status_message = st.status_message;
        s.last_error = st.last_error;
        s.fg_state = st.fg_state;
        s.monitor_hz = round_to(st.monitor_hz, 10);
        s.generate_below_fps = round_to(st.generate_below_fps, 1);
        s.vsync_suspect = st.vsync_suspect;
    }
    s.status_message_en = framegen_message_en(s.status_message);
    s.running = running_->load();
    return s;
}

// The config is stored even if a worker is already running, which then sees it in the shared state
// without a restart. The last error is cleared at the same time.
GpuFrameGenStatus GpuFrameGenEngine::start(GpuFrameGenConfig config) {
    if (closed_.load()) {
        // Only the returned copy carries the closing message; the shared state is left alone.
        auto s = status();
        s.status_message = "ZizirurIzudur wird beendet — die Frame-Generierung bleibt aus.";
        s.status_message_en = framegen_message_en(s.status_message);
        return s;
    }
    config.enabled = true;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.config = config;
        shared_->state.last_error.reset();
        shared_->state.status_message = "Wird gestartet …";
    }
    // The exchange makes one caller the starter: of two starts at once, the one that finds true
    // just returns the status.
    if (running_->exchange(true)) return status();
    {
        std::lock_guard lock(thread_mutex_);
        // The shutdown closed the engine since the look above: nothing starts.
        if (closed_.load()) {
            running_->store(false);
            return status();
        }
        // A worker that ended by itself is joined before the next one starts.
        if (thread_.joinable()) thread_.join();
        // The closure takes copies of the shared pointers and of the worker, so it does not depend
        // on the engine object.
        auto spawned = spawn_([shared = shared_, running = running_, worker = worker_] {
            framegen_thread_main(*shared, *running, worker);
        });
        if (!spawned) {
            // Without a thread nothing would ever clear the flag, and no later start
            // could work.
            running_->store(false);
            {
                std::lock_guard state_lock(shared_->mutex);
                const auto text = "Thread konnte nicht gestartet werden: " + spawned.error();
                shared_->state.last_error = text;
                shared_->state.status_message = "GPU Frame-Gen gestoppt: " + text;
                shared_->state.config.enabled = false;
            }
            return status();
        }
        thread_ = std::move(*spawned);
    }
    // Gives the new worker a moment, so that the status returned can already show an early
    // failure. No lock is held meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    return status();
}

// Also fine with no worker: the join is skipped and the state is still reset.
GpuFrameGenStatus GpuFrameGenEngine::stop() {
    running_->store(false);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.config.enabled = false;
    }
    std::thread worker;
    {
        std::lock_guard lock(thread_mutex_);
        // The handle is moved out and joined without the lock, so others are not held up. Of two
        // stops at once only one gets the thread.
        worker = std::move(thread_);
    }
    if (worker.joinable()) worker.join();
    {
        // Reset after the join, when the worker can no longer overwrite these values. last_error
        // is kept, so the reason for an earlier failure stays visible.
        std::lock_guard lock(shared_->mutex);
        auto& st = shared_->state;
        st.captured_game_fps = 0;
        st.output_display_fps = 0;
        st.gpu_shader_ms = 0;
        st.status_message = "Gestoppt — 0 % GPU-Last.";
        st.fg_state = "waiting";
        st.vsync_suspect = false;
    }
    return status();
}

// Closing comes before stopping, so no new worker can start once the stop has joined the old one.
// The engine cannot be opened again.
GpuFrameGenStatus GpuFrameGenEngine::close_for_exit() {
    {
        // Under the handle's lock: a start that is past its own look has its thread
        // stored by now, and the stop below joins it.
        std::lock_guard lock(thread_mutex_);
        closed_.store(true);
    }
    return stop();
}

GpuFrameGenStatus GpuFrameGenEngine::update(GpuFrameGenConfig config) {
    config = clamp_strengths(config);
    std::uint32_t old_index = 0;
    bool was_running = false;
    {
        std::lock_guard lock(shared_->mutex);
        old_index = shared_->state.config.target_output_index;
        shared_->state.config = config;
        was_running = running_->load();
    }
    // A change of output needs a new worker, so a running one is stopped and started again below.
    // For any other change it keeps running and finds the new config in the shared state.
    if (config.target_output_index != old_index) {
        if (!config.enabled) return stop();
        if (was_running) (void)stop();
    } else if (!config.enabled) {
        return stop();
    }
    if (running_->load()) return status();
    // Passes the local config, since a stop above has switched enabled off in the shared one.
    return start(config);
}

GpuFrameGenStatus GpuFrameGenEngine::toggle() {
    if (running_->load()) return stop();
    GpuFrameGenConfig config;
    {
        std::lock_guard lock(shared_->mutex);
        config = shared_->state.config;
    }
    // Restarts with the last stored config; start turns enabled back on.
    return start(config);
}

Result<void> hotkey_toggle(GpuFrameGenEngine& engine) {
    const bool was_running = engine.running();
    const auto s = engine.toggle();
    // Only a failed attempt to switch on is an error. After switching off, last_error may still
    // hold an older failure, which is why was_running is read before the toggle.
    if (!was_running && !s.running && s.last_error) return fail(s.status_message);
    return {};
}

} // namespace zz::framegen
