#pragma once
// Frame generation: the user's settings, the status the page and the benchmark read,
// and the engine that starts and stops the worker thread "gpu-framegen-dcomp".
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/strict_read.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zz::framegen {

struct GpuFrameGenConfig {
    bool enabled = false;
    bool frame_gen_2x = true;
    std::uint8_t frame_gen_multiplier = 2;
    bool upscale_active_window = false; // stretch a smaller game window over the output
    float sharpness = 0.45f;
    float vibrance = 0.18f;
    float shadow_lift = 0.15f;
    bool show_fps_hud = true;
    std::uint32_t target_output_index = 0;
    std::uint32_t hud_corner = 0;
    float hud_scale = 1.0f;
    bool hud_show_game_fps = true;
    bool pause_when_not_needed = true;
    bool operator==(const GpuFrameGenConfig&) const = default;
};

Json to_json_value(const GpuFrameGenConfig& c);
Result<GpuFrameGenConfig> read_gpu_framegen_config(const Json& j);
// sharpness to 0..1, vibrance and shadow lift to 0..0.6.
GpuFrameGenConfig clamp_strengths(GpuFrameGenConfig c);

struct GpuFrameGenStatus {
    bool running = false;
    GpuFrameGenConfig config;
    double captured_game_fps = 0;  // 0.1
    double output_display_fps = 0; // 0.1
    double gpu_shader_ms = 0;      // 0.01
    std::string active_resolution;
    std::string status_message;
    std::optional<std::string> last_error;
    std::string fg_state;
    double monitor_hz = 0;         // 0.1
    double generate_below_fps = 0; // whole
    bool vsync_suspect = false;
    std::string status_message_en;
};
Json to_json_value(const GpuFrameGenStatus& s);

// The English twin of a status message of the frame generation (a worker's error in
// it stays as it is when it is none of the known ones).
std::string framegen_message_en(std::string_view message);

// Half away from zero, at 1/scale.
double round_to(double value, double scale);

// What the worker writes and the status reads, behind the engine's mutex.
struct FrameGenState {
    std::string fg_state = "waiting";
    std::string active_resolution = "—";
    std::string status_message = "Bereit.";
    std::optional<std::string> last_error;
    GpuFrameGenConfig config;
    double monitor_hz = 0;
    double generate_below_fps = 0;
    double captured_game_fps = 0;
    double output_display_fps = 0;
    double gpu_shader_ms = 0;
    bool vsync_suspect = false;
};

// The state shared between the engine and its worker.
struct SharedFrameGen {
    std::mutex mutex;
    FrameGenState state;
};

// The worker body: returns an error text or nothing when it left cleanly.
using FrameGenWorker = std::function<Result<void>(SharedFrameGen&, const std::atomic<bool>& running)>;
// Starts a thread running body; an error text when no thread could be created.
using ThreadSpawner = std::function<Result<std::thread>(std::function<void()> body)>;

inline constexpr std::string_view kWorkerThreadName = "gpu-framegen-dcomp";

class GpuFrameGenEngine {
  public:
    static constexpr std::string_view kStateKey = "fg";
    // The real worker on the real thread.
    GpuFrameGenEngine();
    GpuFrameGenEngine(FrameGenWorker worker, ThreadSpawner spawn = {});
    ~GpuFrameGenEngine();
    GpuFrameGenEngine(const GpuFrameGenEngine&) = delete;
    GpuFrameGenEngine& operator=(const GpuFrameGenEngine&) = delete;

    GpuFrameGenStatus start(GpuFrameGenConfig config);
    GpuFrameGenStatus stop();
    // The clean shutdown: stops the worker, and no start runs one again.
    GpuFrameGenStatus close_for_exit();
    GpuFrameGenStatus status() const;
    // The command: clamps, stores, and starts, restarts or stops the worker.
    GpuFrameGenStatus update(GpuFrameGenConfig config);
    // Ctrl+Alt+G: stop when running, else start with the stored settings.
    GpuFrameGenStatus toggle();
    bool running() const { return running_->load(); }

  private:
    std::shared_ptr<SharedFrameGen> shared_;
    std::shared_ptr<std::atomic<bool>> running_;
    FrameGenWorker worker_;
    ThreadSpawner spawn_;
    std::atomic<bool> closed_{false}; // the program is ending
    std::mutex thread_mutex_; // only around the handle; never while joining
    std::thread thread_;
};

// Ctrl+Alt+G: switches the engine; a start that ended at once with an error is a
// failure with its status line, so the page never announces a switch that did not
// happen.
Result<void> hotkey_toggle(GpuFrameGenEngine& engine);

// Runs the worker and records how it ended; the running flag is clear afterwards.
void framegen_thread_main(SharedFrameGen& shared, std::atomic<bool>& running, const FrameGenWorker& worker);

} // namespace zz::framegen

namespace zz::json {
template <>
struct Read<framegen::GpuFrameGenConfig>
    : ReadBy<framegen::GpuFrameGenConfig, framegen::read_gpu_framegen_config, "GpuFrameGenConfig"> {};
} // namespace zz::json
