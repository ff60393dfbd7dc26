/*
 * Records averaged system and frame readings for a baseline and a boosted phase and compares the
 * two; it also saves the chart picture and plays short tone cues. A recording runs on its caller's
 * thread and holds mutex_ only for shared state and waits, so the comparison can be read
 * meanwhile. Clearing raises generation_, which the recorder compares with its own number after
 * each wait and before storing. The cue player has a separate mutex, queue and worker thread.
 */
#include "audits/benchmark.hpp"

#include "core/base64.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/beep.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zz::audits {
namespace {

// How long clearing the results waits for a running recording to end.
constexpr auto kClearWaitLimit = std::chrono::seconds(5);

} // namespace

// ---- The benchmark ----

void to_json(Json& j, const BenchmarkPhaseSample& s) {
    j = Json{{"phase_label", s.phase_label},
             {"game_name", s.game_name ? Json(*s.game_name) : Json(nullptr)},
             {"duration_secs", s.duration_secs},
             {"sample_count", s.sample_count},
             {"avg_vram_used_bytes", s.avg_vram_used_bytes},
             {"avg_reclaimable_vram_bytes", s.avg_reclaimable_vram_bytes},
             {"avg_ram_used_bytes", s.avg_ram_used_bytes},
             {"avg_gpu_3d_pct", s.avg_gpu_3d_pct},
             {"avg_fps", s.avg_fps},
             {"one_percent_low_fps", s.one_percent_low_fps},
             {"avg_frame_time_ms", s.avg_frame_time_ms},
             {"timer_resolution_ms", s.timer_resolution_ms},
             {"avg_gpu_clock_mhz", s.avg_gpu_clock_mhz},
             {"avg_vram_clock_mhz", s.avg_vram_clock_mhz},
             {"gpu_power_limit_w", s.gpu_power_limit_w},
             {"avg_framegen_output_fps", s.avg_framegen_output_fps},
             {"boost_active", s.boost_active},
             {"captured_at_iso", s.captured_at_iso}};
}

void to_json(Json& j, const BenchmarkComparison& c) {
    // Empty values are written as null, so the set of keys is the same whatever has been recorded.
    auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    j = Json{{"baseline", opt(c.baseline)},
             {"boosted", opt(c.boosted)},
             {"ram_freed_mb", c.ram_freed_mb},
             {"vram_delta_mb", c.vram_delta_mb},
             {"timer_delta_ms", c.timer_delta_ms},
             {"fps_delta_pct", opt(c.fps_delta_pct)},
             {"low1_delta_pct", opt(c.low1_delta_pct)},
             {"gpu_clock_delta_mhz", c.gpu_clock_delta_mhz},
             {"vram_clock_delta_mhz", c.vram_clock_delta_mhz},
             {"gpu_power_delta_w", c.gpu_power_delta_w},
             {"recording_active", c.recording_active},
             {"recording_phase", opt(c.recording_phase)},
             {"recording_progress_pct", c.recording_progress_pct}};
}

// With one phase missing, the present one is still returned and the differences keep their
// defaults.
BenchmarkComparison compare_phases(const std::optional<BenchmarkPhaseSample>& baseline,
                                   const std::optional<BenchmarkPhaseSample>& boosted) {
    BenchmarkComparison c;
    c.baseline = baseline;
    c.boosted = boosted;
    if (!baseline || !boosted) return c;
    const auto& a = *baseline;
    const auto& b = *boosted;
    constexpr double kMiB = 1.0 / 1048576.0;
    // Converted to double before subtracting, since the unsigned counts would wrap when the
    // boosted phase uses more. Positive means less in use: 8 GiB before and 7.5 GiB after gives
    // 512.
    c.ram_freed_mb =
        (static_cast<double>(a.avg_ram_used_bytes) - static_cast<double>(b.avg_ram_used_bytes)) * kMiB;
    c.vram_delta_mb =
        (static_cast<double>(a.avg_vram_used_bytes) - static_cast<double>(b.avg_vram_used_bytes)) * kMiB;
    c.timer_delta_ms = a.timer_resolution_ms - b.timer_resolution_ms;
    auto pct = [](double before, double after) -> std::optional<double> {
        // Both values must exceed 1, so a phase without frames gives no result instead of -100 %.
        // From 60 to 75 FPS gives 25.
        if (before > 1 && after > 1) return (after - before) / before * 100.0;
        return std::nullopt;
    };
    c.fps_delta_pct = pct(a.avg_fps, b.avg_fps);
    c.low1_delta_pct = pct(a.one_percent_low_fps, b.one_percent_low_fps);
    auto diff = [](std::uint32_t after, std::uint32_t before) {
        // After minus before, the other way round from the memory figures: 1500 after 1800 gives
        // -300.
        return static_cast<std::int32_t>(after - before); // wraps as a signed 32-bit difference
    };
    c.gpu_clock_delta_mhz = diff(b.avg_gpu_clock_mhz, a.avg_gpu_clock_mhz);
    c.vram_clock_delta_mhz = diff(b.avg_vram_clock_mhz, a.avg_vram_clock_mhz);
    c.gpu_power_delta_w = diff(b.gpu_power_limit_w, a.gpu_power_limit_w);
    return c;
}

// The caller must hold mutex_, as the results and the progress have to be read as one state.
BenchmarkComparison BenchmarkManager::comparison_locked() const {
    auto c = compare_phases(baseline_, boosted_);
    c.recording_active = recording_active_;
    c.recording_phase = recording_phase_;
    c.recording_progress_pct = recording_progress_pct_;
    return c;
}

BenchmarkComparison BenchmarkManager::comparison() const {
    std::lock_guard lock(mutex_);
    return comparison_locked();
}

BenchmarkComparison BenchmarkManager::clear() {
    std::unique_lock lock(mutex_);
    // The running recording ends at its next wait and stores nothing, so that a new
    // recording never shares the present store with it.
    ++generation_;
    // Wakes a recorder in its timed wait; the same condition variable later reports back that the
    // recorder has ended.
    changed_.notify_all();
    // Bounded: a recorder held up in a source ends by itself at its next wait, and
    // a new recording is refused as busy until then.
    changed_.wait_for(lock, kClearWaitLimit, [&] { return !recorder_running_; });
    baseline_.reset();
    boosted_.reset();
    // recorder_running_ is left alone: if the wait above timed out, it is still true and keeps a
    // new recording out.
    recording_active_ = false;
    recording_phase_.reset();
    recording_progress_pct_ = 0;
    return comparison_locked();
}

double BenchmarkManager::elapsed_secs(std::chrono::steady_clock::time_point since) const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() / time_scale_;
}

// Needs the lock held and gives it up while waiting. True means the time passed with the
// generation unchanged; false means the recording was cleared. Other notifications do not end the
// wait.
bool BenchmarkManager::wait(std::unique_lock<std::mutex>& lock, std::chrono::duration<double> d,
                            std::uint64_t generation) {
    const auto scaled = std::chrono::duration_cast<std::chrono::steady_clock::duration>(d * time_scale_);
    changed_.wait_for(lock, scaled, [&] { return generation_ != generation; });
    return generation_ == generation;
}

Result<BenchmarkComparison> BenchmarkManager::record_phase(const std::string& phase,
                                                           std::uint64_t duration_secs,
                                                           const BenchmarkSources& sources) {
    // A request for 1 second records 3, and one for 600 records 60.
    const std::uint64_t d = std::clamp<std::uint64_t>(duration_secs, 3, 60);
    std::unique_lock lock(mutex_);
    // Two flags, because they part after a clear: recording_active_ is what the comparison shows,
    // recorder_running_ says that a recorder is still inside this function.
    if (recording_active_ || recorder_running_) return fail(std::string(kRecordingBusy));
    recording_active_ = true;
    recorder_running_ = true;
    recording_phase_ = phase;
    recording_progress_pct_ = 0;
    const std::uint64_t generation = generation_;
    // Every way out, a source's exception included, leaves no recording marked running.
    struct Running {
        BenchmarkManager& m;
        std::unique_lock<std::mutex>& lock;
        std::uint64_t generation;
        ~Running() {
            // A source throws while the mutex is released, so it is taken again here. This object
            // is declared after lock and is therefore destroyed before it.
            if (!lock.owns_lock()) lock.lock();
            // The normal and the cancelled ways out have already reset the flag.
            if (!m.recorder_running_) return;
            m.recorder_running_ = false;
            // After a clear the visible flag is no longer this recording's to change.
            if (m.generation_ == generation) m.recording_active_ = false;
            m.changed_.notify_all();
        }
    } running{*this, lock, generation};
    // Call with mutex_ held. It resets only recorder_running_, since the clear that caused the
    // cancellation resets the visible state itself.
    auto cancelled = [&]() -> Result<BenchmarkComparison> {
        recorder_running_ = false;
        changed_.notify_all();
        return fail(std::string(kRecordingCancelled));
    };

    // Sources are called without the mutex, so a slow one does not block the comparison or the
    // start of a clear.
    lock.unlock();
    if (sources.start_trace) sources.start_trace();
    lock.lock();
    if (!wait(lock, std::chrono::milliseconds(120), generation)) return cancelled();
    lock.unlock();
    if (sources.clear_store) sources.clear_store();
    lock.lock();
    // Sampling begins only after both preparation steps, each followed by a wait that a clear can
    // cut short.
    if (!wait(lock, std::chrono::milliseconds(650), generation)) return cancelled();
    lock.unlock();

    const auto start = std::chrono::steady_clock::now();
    unsigned __int128 vram_sum = 0, ram_sum = 0, reclaim_sum = 0;
    std::uint64_t core_sum = 0, mem_sum = 0, samples = 0, frame_samples = 0, framegen_samples = 0;
    std::uint32_t power_limit = 0;
    double timer_sum = 0, gpu3d_sum = 0, fps_sum = 0, low_sum = 0, frame_time_sum = 0, framegen_sum = 0;
    std::optional<std::string> game_name;
    while (elapsed_secs(start) < static_cast<double>(d)) {
        // Unlike the other sources, read is called without a test and must be set.
        const auto r = sources.read();
        timer_sum += r.timer_resolution_ms;
        vram_sum += r.vram_used_bytes;
        ram_sum += r.ram_used_bytes;
        reclaim_sum += r.reclaimable_vram_bytes;
        // The power limit is the last one read, not an average. If NVML is missing throughout,
        // clocks and limit stay 0.
        if (r.nvml_available) {
            power_limit = r.power_limit_w;
            core_sum += r.core_clock_mhz;
            mem_sum += r.mem_clock_mhz;
        }
        gpu3d_sum += r.gpu_3d_busy_pct;
        // Frame generation has its own count, so readings without it do not lower its average.
        if (r.framegen_running && r.framegen_output_fps > 1.0) {
            framegen_sum += r.framegen_output_fps;
            ++framegen_samples;
        }
        // Only readings with frames count here: 0, 100 and 120 FPS average to 110, not 73.
        if (r.avg_fps > 0) {
            ++frame_samples;
            fps_sum += r.avg_fps;
            low_sum += r.one_percent_low_fps;
            frame_time_sum += r.frame_time_ms;
            if (r.target_process_name) game_name = r.target_process_name;
        }
        // Capped at 99 while sampling; 100 appears only once the result is stored. After 12 of 30
        // seconds it is 40.
        const double p = std::max(std::min(elapsed_secs(start) / static_cast<double>(d) * 100.0, 99.0), 0.0);
        lock.lock();
        recording_progress_pct_ = static_cast<std::uint8_t>(p);
        // This wait is also the sampling interval, about one reading per second.
        const bool going_on = wait(lock, std::chrono::seconds(1), generation);
        lock.unlock();
        ++samples;
        if (!going_on) {
            lock.lock();
            return cancelled();
        }
    }

    BenchmarkPhaseSample s;
    s.boost_active = sources.boost_active ? sources.boost_active() : false;
    s.duration_secs = elapsed_secs(start);
    // Prevents a division by zero if the loop above did not run once.
    const std::uint64_t n = std::max<std::uint64_t>(samples, 1);
    s.phase_label = phase;
    s.game_name = std::move(game_name);
    s.sample_count = samples;
    s.avg_vram_used_bytes = static_cast<std::uint64_t>(vram_sum / n);
    s.avg_reclaimable_vram_bytes = static_cast<std::uint64_t>(reclaim_sum / n);
    s.avg_ram_used_bytes = static_cast<std::uint64_t>(ram_sum / n);
    s.avg_gpu_clock_mhz = static_cast<std::uint32_t>(core_sum / n);
    s.avg_vram_clock_mhz = static_cast<std::uint32_t>(mem_sum / n);
    s.gpu_power_limit_w = power_limit;
    s.avg_gpu_3d_pct = gpu3d_sum / static_cast<double>(n);
    s.timer_resolution_ms = timer_sum / static_cast<double>(n);
    if (frame_samples > 0) {
        s.avg_fps = fps_sum / static_cast<double>(frame_samples);
        s.one_percent_low_fps = low_sum / static_cast<double>(frame_samples);
        s.avg_frame_time_ms = frame_time_sum / static_cast<double>(frame_samples);
    }
    if (framegen_samples > 0)
        s.avg_framegen_output_fps = framegen_sum / static_cast<double>(framegen_samples);
    s.captured_at_iso = timefmt::now_rfc3339();

    lock.lock();
    // Tested under the same lock that stores the result, so a clear during the averaging cannot be
    // followed by an old sample.
    if (generation_ != generation) return cancelled();
    // Any label other than "baseline" is stored as the boosted phase.
    if (phase == "baseline")
        baseline_ = std::move(s);
    else
        boosted_ = std::move(s);
    // Reset here and not left to the guard object, so that the comparison returned below already
    // shows the recording as finished.
    recording_active_ = false;
    recorder_running_ = false;
    recording_phase_.reset();
    recording_progress_pct_ = 100;
    changed_.notify_all();
    return comparison_locked();
}

// ---- The chart picture ----

Result<std::string> decode_benchmark_png(std::string_view data_url) {
    // Tested on the text itself, so an oversized string is refused before any decoding.
    if (data_url.size() > kMaxDataUrlBytes)
        return fail(std::string("PNG-Payload überschreitet das Sicherheitslimit."));
    auto payload = data_url;
    // Everything up to the first comma goes: "data:image/png;base64,iVBO" leaves "iVBO". Text
    // without a comma is taken as bare Base64.
    if (const auto comma = payload.find(','); comma != std::string_view::npos)
        payload.remove_prefix(comma + 1);
    auto space = [](char ch) {
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
    };
    while (!payload.empty() && space(payload.front()))
        payload.remove_prefix(1);
    while (!payload.empty() && space(payload.back()))
        payload.remove_suffix(1);
    auto bytes = base64::decode(payload);
    if (!bytes) return fail("PNG Base64-Decode fehlgeschlagen: " + bytes.error());
    // The lower limit also guarantees that the eight signature bytes compared below exist.
    if (bytes->size() < 16 || bytes->size() > kMaxPngBytes)
        return fail(std::string("Ungültige PNG-Größe (muss 16 B – 8 MB sein)."));
    static constexpr unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // Only the signature is compared; the chunks behind it are not parsed.
    if (!std::equal(kSignature, kSignature + 8, reinterpret_cast<const unsigned char*>(bytes->data())))
        return fail(std::string("Sicherheitsprüfung fehlgeschlagen: Keine gültige PNG-Datei."));
    return bytes;
}

// The stamp is in UTC, not local time, and padded with zeros: 07:08:09 becomes 070809. Two
// pictures from the same second get the same name.
std::string benchmark_png_name(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u_%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return std::string("ZizirurIzudur_Benchmark_") + stamp + ".png";
}

// Decodes first, so a bad picture creates no folder.
Result<std::filesystem::path> save_benchmark_png(std::string_view data_url) {
    auto png = decode_benchmark_png(data_url);
    if (!png) return fail(png.error());
    std::filesystem::path folder;
    std::error_code ec;
    // The desktop is used only if it already exists in the profile; otherwise the picture goes to
    // the user data folder.
    if (auto profile = platform::environment_path("USERPROFILE");
        profile && std::filesystem::is_directory(*profile / "Desktop", ec))
        folder = *profile / "Desktop";
    else
        folder = shell::user_data_dir();
    // Its error is not looked at here; a folder that could not be made shows up as a failed write.
    std::filesystem::create_directories(folder, ec);
    const auto target = folder / benchmark_png_name(std::chrono::system_clock::now());
    if (auto written = files::write_file_atomic(target, *png); !written) return fail(written.error());
    return target;
}

// ---- Cues ----

std::vector<std::array<std::uint32_t, 2>> cue_tones(std::string_view kind) {
    // Pairs of frequency in hertz and length in milliseconds; a frequency of 0 is a pause. An
    // unknown kind gives no tones.
    if (kind == "start") return {{880, 120}};
    if (kind == "tick") return {{660, 55}};
    if (kind == "done") return {{1046, 110}, {0, 60}, {1318, 160}};
    return {};
}

// Waits for a cue that is already playing, because the worker looks at stopping_ only between
// cues. Cues still queued are dropped.
CuePlayer::~CuePlayer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// An unknown kind counts as success and queues nothing. False means a full queue or a worker that
// could not start.
bool CuePlayer::play(std::string_view kind) {
    if (cue_tones(kind).empty()) return true;
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxQueued) return false;
    // The worker starts with the first cue; testing and storing it under mutex_ keeps two callers
    // from starting two.
    if (!worker_.joinable()) {
        auto started = platform::start_thread([this] { run(); });
        if (!started) return false; // no player: the cue is not queued
        worker_ = std::move(*started);
    }
    queue_.emplace_back(kind);
    wake_.notify_one();
    return true;
}

void CuePlayer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const auto kind = std::move(queue_.front());
        queue_.pop_front();
        // The tones play without the mutex, so callers can queue further cues meanwhile. The cue
        // was taken out of the queue before that.
        lock.unlock();
        for (const auto& [hz, ms] : cue_tones(kind)) {
            if (hz == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            else
                (void)platform::beep(hz, ms); // a cue that cannot sound is only missed
        }
        lock.lock();
    }
}

// The first call creates the player; C++ runs this static initialisation once even when several
// threads arrive together.
CuePlayer& cue_player() {
    // Never destroyed: a cue may still play while the process ends.
    static CuePlayer* player = new CuePlayer();
    return *player;
}

} // namespace zz::audits
