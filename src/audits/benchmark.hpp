#pragma once
// The two-phase FPS benchmark, built on the present trace's frame-time store.
#include "audits/present_events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zz::audits {

// ---- The FPS benchmark ----

struct BenchmarkPhaseSample {
    std::string phase_label;
    std::optional<std::string> game_name;
    double duration_secs = 0;
    std::uint64_t sample_count = 0;
    std::uint64_t avg_vram_used_bytes = 0;
    std::uint64_t avg_reclaimable_vram_bytes = 0;
    std::uint64_t avg_ram_used_bytes = 0;
    double avg_gpu_3d_pct = 0;
    double avg_fps = 0;
    double one_percent_low_fps = 0;
    double avg_frame_time_ms = 0;
    double timer_resolution_ms = 0;
    std::uint32_t avg_gpu_clock_mhz = 0;
    std::uint32_t avg_vram_clock_mhz = 0;
    std::uint32_t gpu_power_limit_w = 0;
    double avg_framegen_output_fps = 0;
    bool boost_active = false;
    std::string captured_at_iso;
};
void to_json(Json& j, const BenchmarkPhaseSample& s);

struct BenchmarkComparison {
    std::optional<BenchmarkPhaseSample> baseline;
    std::optional<BenchmarkPhaseSample> boosted;
    double ram_freed_mb = 0;
    double vram_delta_mb = 0;
    double timer_delta_ms = 0;
    std::optional<double> fps_delta_pct;
    std::optional<double> low1_delta_pct;
    std::int32_t gpu_clock_delta_mhz = 0;
    std::int32_t vram_clock_delta_mhz = 0;
    std::int32_t gpu_power_delta_w = 0;
    bool recording_active = false;
    std::optional<std::string> recording_phase;
    std::uint8_t recording_progress_pct = 0;
};
void to_json(Json& j, const BenchmarkComparison& c);

// The differences of two phases, and the recording state beside them.
BenchmarkComparison compare_phases(const std::optional<BenchmarkPhaseSample>& baseline,
                                   const std::optional<BenchmarkPhaseSample>& boosted);

// What one sample of a recording reads of the machine.
struct BenchmarkReading {
    std::uint64_t vram_used_bytes = 0;
    std::uint64_t reclaimable_vram_bytes = 0;
    std::uint64_t ram_used_bytes = 0;
    double gpu_3d_busy_pct = 0;
    double avg_fps = 0;
    double one_percent_low_fps = 0;
    double frame_time_ms = 0;
    std::optional<std::string> target_process_name;
    double timer_resolution_ms = 0;
    bool nvml_available = false;
    std::uint32_t core_clock_mhz = 0;
    std::uint32_t mem_clock_mhz = 0;
    std::uint32_t power_limit_w = 0;
    bool framegen_running = false;
    double framegen_output_fps = 0;
};

// The services a recording uses.
struct BenchmarkSources {
    std::function<void()> start_trace;
    std::function<void()> clear_store;
    std::function<BenchmarkReading()> read;
    std::function<bool()> boost_active;
};

inline constexpr std::string_view kRecordingBusy = "Es läuft bereits eine Benchmark-Aufzeichnung.";
inline constexpr std::string_view kRecordingCancelled =
    "Die Benchmark-Aufzeichnung wurde abgebrochen, weil der Benchmark zurückgesetzt wurde.";

class BenchmarkManager {
  public:
    static constexpr std::string_view kStateKey = "bench";
    // time_scale shortens every wait and the measured time alike (tests).
    explicit BenchmarkManager(double time_scale = 1.0) : time_scale_(time_scale) {}

    // Records one phase of the clamped duration and replies the comparison; blocks for
    // the recording.
    Result<BenchmarkComparison> record_phase(const std::string& phase, std::uint64_t duration_secs,
                                             const BenchmarkSources& sources);
    BenchmarkComparison comparison() const;
    // Stops a running recording (it then stores nothing), then forgets both phases.
    BenchmarkComparison clear();

  private:
    BenchmarkComparison comparison_locked() const;
    // Waits the (scaled) time; false when the recording was cancelled meanwhile.
    bool wait(std::unique_lock<std::mutex>& lock, std::chrono::duration<double> d, std::uint64_t generation);
    double elapsed_secs(std::chrono::steady_clock::time_point since) const;

    const double time_scale_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<BenchmarkPhaseSample> baseline_;
    std::optional<BenchmarkPhaseSample> boosted_;
    std::optional<std::string> recording_phase_;
    bool recording_active_ = false;
    std::uint8_t recording_progress_pct_ = 0;
    bool recorder_running_ = false; // a recording's thread is inside record_phase
    std::uint64_t generation_ = 0;  // raised by clear to cancel the running recording
};

inline constexpr std::size_t kMaxDataUrlBytes = 0xC00000;
inline constexpr std::size_t kMaxPngBytes = 0x800000;
// The PNG of a data URL (or bare Base64 text), checked; the error text otherwise.
Result<std::string> decode_benchmark_png(std::string_view data_url);
// Writes the checked PNG to the desktop (else the data folder); the full path.
Result<std::filesystem::path> save_benchmark_png(std::string_view data_url);
// "ZizirurIzudur_Benchmark_<UTC %Y%m%d_%H%M%S>.png".
std::string benchmark_png_name(std::chrono::system_clock::time_point t);

// The tones of a cue: frequency and length in ms, 0 Hz being a pause.
std::vector<std::array<std::uint32_t, 2>> cue_tones(std::string_view kind);
// Plays cues one after another on one worker; a full queue drops new cues.
class CuePlayer {
  public:
    static constexpr std::size_t kMaxQueued = 4;
    ~CuePlayer();
    // False when the cue was dropped.
    bool play(std::string_view kind);

  private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::thread worker_;
};
CuePlayer& cue_player();

} // namespace zz::audits
