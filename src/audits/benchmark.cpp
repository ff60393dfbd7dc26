#include "audits/benchmark.hpp"

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/beep.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>

namespace zz::audits {

PresentStore& dxgi_present_store() {
    // Never destroyed: the trace's consumer thread may still run while the process ends.
    static PresentStore* store = new PresentStore();
    return *store;
}

// ---- The store ----

namespace {

// How long clearing the results waits for a running recording to end.
constexpr auto kClearWaitLimit = std::chrono::seconds(5);

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

} // namespace

void record_present_event(PresentStore& store, const platform::TraceEvent* event,
                          std::chrono::steady_clock::time_point now) {
    if (!event) return;
    if (event->event_id != kPresentStartEvent && event->event_id != kPresentMpoStartEvent) return;
    const std::uint32_t pid = event->process_id;
    if (pid == 0) return;
    std::unique_lock lock(store.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return; // a reader holds the store: this event is lost
    auto& t = store.tracker;
    t.last_seen[pid] = now;
    const auto [slot, first] = t.last_present_ts.try_emplace(pid, event->timestamp);
    if (first) return;
    const std::int64_t previous = slot->second;
    slot->second = event->timestamp;
    const double ms = static_cast<double>(saturating_sub(event->timestamp, previous)) / 10000.0;
    if (ms < kMinFrameTimeMs || ms > kMaxFrameTimeMs) return;
    t.frame_times_ms[pid].push(ms);
}

void on_dxgi_present_event(const platform::TraceEvent* event) {
    record_present_event(dxgi_present_store(), event, std::chrono::steady_clock::now());
}

void clear_present_store(PresentStore& store) {
    std::lock_guard lock(store.mutex);
    store.tracker.last_present_ts.clear();
    store.tracker.frame_times_ms.clear();
    store.tracker.last_seen.clear();
}

// ---- The trace ----

namespace {

// Start and stop hold this lock, so that a start never overtakes a stop that is still
// winding the old consumer down.
struct TraceControl {
    std::mutex mutex;
    std::atomic<bool> active{false};
    std::thread consumer;
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool consumer_done = true;
    // Counts consumers: one that outlived its stop never marks a later one's session.
    std::atomic<std::uint64_t> generation{0};
};
TraceControl& trace_control() {
    static TraceControl* c = new TraceControl();
    return *c;
}

void set_session_running(bool running) {
    auto& store = dxgi_present_store();
    std::lock_guard lock(store.mutex);
    store.tracker.session_running = running;
}

void mark_consumer_done(std::uint64_t generation) {
    auto& c = trace_control();
    if (c.generation.load() != generation) return;
    c.active.store(false);
    {
        std::lock_guard lock(c.done_mutex);
        c.consumer_done = true;
    }
    c.done_changed.notify_all();
}

// The consumer thread: sets the session up, reports how that went, then delivers
// events until the session stops.
void run_dxgi_present_trace(std::promise<Result<void>> setup, std::uint64_t generation) {
    // A session of this name left by an earlier run that crashed.
    (void)platform::stop_trace_session(kDxgiSessionName);
    auto session = platform::start_realtime_trace_session(kDxgiSessionName);
    if (!session) {
        mark_consumer_done(generation);
        setup.set_value(fail("Die FPS-Messung konnte nicht starten (StartTraceW): " + session.error()));
        return;
    }
    if (auto status = platform::enable_trace_provider(*session, kDxgiProvider, 4, 1, 0)) {
        // The session stays registered; the next start or a stop removes it by name.
        mark_consumer_done(generation);
        setup.set_value(fail("Die FPS-Messung konnte den DXGI-Anbieter nicht einschalten (EnableTraceEx2): " +
                             platform::os_error_text(status)));
        return;
    }
    const auto handle = platform::open_realtime_trace(kDxgiSessionName, &on_dxgi_present_event);
    if (handle == platform::kInvalidProcessTraceHandle) {
        mark_consumer_done(generation);
        setup.set_value(fail(std::string("Die FPS-Messung konnte die Sitzung nicht öffnen (OpenTraceW).")));
        return;
    }
    set_session_running(true);
    setup.set_value({});
    (void)platform::process_trace(handle);
    platform::close_trace(handle);
    if (trace_control().generation.load() == generation) set_session_running(false);
    mark_consumer_done(generation);
}

} // namespace

Result<void> start_fps_etw_monitor() {
    auto& c = trace_control();
    std::lock_guard lock(c.mutex);
    if (!shell::is_elevated())
        return fail(
            std::string("Die FPS-Messung braucht Administratorrechte: ZizirurIzudur als Administrator "
                        "starten."));
    if (c.active.exchange(true)) return {};
    // The thread of a stopped session has ended or is about to.
    if (c.consumer.joinable()) c.consumer.join();
    {
        std::lock_guard done(c.done_mutex);
        c.consumer_done = false;
    }
    auto setup = std::make_shared<std::promise<Result<void>>>();
    auto result = setup->get_future();
    const auto generation = ++c.generation;
    auto thread = platform::start_thread([setup, generation] { run_dxgi_present_trace(std::move(*setup), generation); });
    if (!thread) {
        // Nothing runs: no flag stays set and nothing waits for a thread.
        c.active.store(false);
        {
            std::lock_guard done(c.done_mutex);
            c.consumer_done = true;
        }
        return fail("Die FPS-Messung konnte ihren Thread nicht starten: " + thread.error());
    }
    c.consumer = std::move(*thread);
    auto started = result.get();
    if (!started) c.consumer.join();
    return started;
}

void stop_dxgi_etw_session() {
    auto& c = trace_control();
    std::lock_guard lock(c.mutex);
    c.active.store(false);
    (void)platform::stop_trace_session(kDxgiSessionName);
    set_session_running(false);
    if (!c.consumer.joinable()) return;
    std::unique_lock done(c.done_mutex);
    if (c.done_changed.wait_for(done, std::chrono::seconds(3), [&] { return c.consumer_done; })) {
        done.unlock();
        c.consumer.join();
    } else {
        // ProcessTrace has not returned yet; the thread ends by itself once it does.
        c.consumer.detach();
    }
}

void stop_leftover_present_trace() {
    auto& c = trace_control();
    std::lock_guard lock(c.mutex);
    if (c.active.load()) return;
    (void)platform::stop_trace_session(kDxgiSessionName);
}

bool fps_etw_active() {
    return trace_control().active.load();
}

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

BenchmarkComparison compare_phases(const std::optional<BenchmarkPhaseSample>& baseline,
                                   const std::optional<BenchmarkPhaseSample>& boosted) {
    BenchmarkComparison c;
    c.baseline = baseline;
    c.boosted = boosted;
    if (!baseline || !boosted) return c;
    const auto& a = *baseline;
    const auto& b = *boosted;
    constexpr double kMiB = 1.0 / 1048576.0;
    c.ram_freed_mb =
        (static_cast<double>(a.avg_ram_used_bytes) - static_cast<double>(b.avg_ram_used_bytes)) * kMiB;
    c.vram_delta_mb =
        (static_cast<double>(a.avg_vram_used_bytes) - static_cast<double>(b.avg_vram_used_bytes)) * kMiB;
    c.timer_delta_ms = a.timer_resolution_ms - b.timer_resolution_ms;
    auto pct = [](double before, double after) -> std::optional<double> {
        if (before > 1 && after > 1) return (after - before) / before * 100.0;
        return std::nullopt;
    };
    c.fps_delta_pct = pct(a.avg_fps, b.avg_fps);
    c.low1_delta_pct = pct(a.one_percent_low_fps, b.one_percent_low_fps);
    auto diff = [](std::uint32_t after, std::uint32_t before) {
        return static_cast<std::int32_t>(after - before); // wraps as a signed 32-bit difference
    };
    c.gpu_clock_delta_mhz = diff(b.avg_gpu_clock_mhz, a.avg_gpu_clock_mhz);
    c.vram_clock_delta_mhz = diff(b.avg_vram_clock_mhz, a.avg_vram_clock_mhz);
    c.gpu_power_delta_w = diff(b.gpu_power_limit_w, a.gpu_power_limit_w);
    return c;
}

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
    changed_.notify_all();
    // Bounded: a recorder held up in a source ends by itself at its next wait, and
    // a new recording is refused as busy until then.
    changed_.wait_for(lock, kClearWaitLimit, [&] { return !recorder_running_; });
    baseline_.reset();
    boosted_.reset();
    recording_active_ = false;
    recording_phase_.reset();
    recording_progress_pct_ = 0;
    return comparison_locked();
}

double BenchmarkManager::elapsed_secs(std::chrono::steady_clock::time_point since) const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() / time_scale_;
}

bool BenchmarkManager::wait(std::unique_lock<std::mutex>& lock, std::chrono::duration<double> d,
                            std::uint64_t generation) {
    const auto scaled = std::chrono::duration_cast<std::chrono::steady_clock::duration>(d * time_scale_);
    changed_.wait_for(lock, scaled, [&] { return generation_ != generation; });
    return generation_ == generation;
}

Result<BenchmarkComparison> BenchmarkManager::record_phase(const std::string& phase,
                                                           std::uint64_t duration_secs,
                                                           const BenchmarkSources& sources) {
    const std::uint64_t d = std::clamp<std::uint64_t>(duration_secs, 3, 60);
    std::unique_lock lock(mutex_);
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
            if (!lock.owns_lock()) lock.lock();
            if (!m.recorder_running_) return;
            m.recorder_running_ = false;
            if (m.generation_ == generation) m.recording_active_ = false;
            m.changed_.notify_all();
        }
    } running{*this, lock, generation};
    auto cancelled = [&]() -> Result<BenchmarkComparison> {
        recorder_running_ = false;
        changed_.notify_all();
        return fail(std::string(kRecordingCancelled));
    };

    lock.unlock();
    if (sources.start_trace) sources.start_trace();
    lock.lock();
    if (!wait(lock, std::chrono::milliseconds(120), generation)) return cancelled();
    lock.unlock();
    if (sources.clear_store) sources.clear_store();
    lock.lock();
    if (!wait(lock, std::chrono::milliseconds(650), generation)) return cancelled();
    lock.unlock();

    const auto start = std::chrono::steady_clock::now();
    unsigned __int128 vram_sum = 0, ram_sum = 0, reclaim_sum = 0;
    std::uint64_t core_sum = 0, mem_sum = 0, samples = 0, frame_samples = 0, framegen_samples = 0;
    std::uint32_t power_limit = 0;
    double timer_sum = 0, gpu3d_sum = 0, fps_sum = 0, low_sum = 0, frame_time_sum = 0, framegen_sum = 0;
    std::optional<std::string> game_name;
    while (elapsed_secs(start) < static_cast<double>(d)) {
        const auto r = sources.read();
        timer_sum += r.timer_resolution_ms;
        vram_sum += r.vram_used_bytes;
        ram_sum += r.ram_used_bytes;
        reclaim_sum += r.reclaimable_vram_bytes;
        if (r.nvml_available) {
            power_limit = r.power_limit_w;
            core_sum += r.core_clock_mhz;
            mem_sum += r.mem_clock_mhz;
        }
        gpu3d_sum += r.gpu_3d_busy_pct;
        if (r.framegen_running && r.framegen_output_fps > 1.0) {
            framegen_sum += r.framegen_output_fps;
            ++framegen_samples;
        }
        if (r.avg_fps > 0) {
            ++frame_samples;
            fps_sum += r.avg_fps;
            low_sum += r.one_percent_low_fps;
            frame_time_sum += r.frame_time_ms;
            if (r.target_process_name) game_name = r.target_process_name;
        }
        const double p = std::max(std::min(elapsed_secs(start) / static_cast<double>(d) * 100.0, 99.0), 0.0);
        lock.lock();
        recording_progress_pct_ = static_cast<std::uint8_t>(p);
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
    if (generation_ != generation) return cancelled();
    if (phase == "baseline")
        baseline_ = std::move(s);
    else
        boosted_ = std::move(s);
    recording_active_ = false;
    recorder_running_ = false;
    recording_phase_.reset();
    recording_progress_pct_ = 100;
    changed_.notify_all();
    return comparison_locked();
}

// ---- The chart picture ----

Result<std::string> decode_benchmark_png(std::string_view data_url) {
    if (data_url.size() > kMaxDataUrlBytes)
        return fail(std::string("PNG-Payload überschreitet das Sicherheitslimit."));
    auto payload = data_url;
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
    if (bytes->size() < 16 || bytes->size() > kMaxPngBytes)
        return fail(std::string("Ungültige PNG-Größe (muss 16 B – 8 MB sein)."));
    static constexpr unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (!std::equal(kSignature, kSignature + 8, reinterpret_cast<const unsigned char*>(bytes->data())))
        return fail(std::string("Sicherheitsprüfung fehlgeschlagen: Keine gültige PNG-Datei."));
    return bytes;
}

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

Result<std::filesystem::path> save_benchmark_png(std::string_view data_url) {
    auto png = decode_benchmark_png(data_url);
    if (!png) return fail(png.error());
    std::filesystem::path folder;
    std::error_code ec;
    if (auto profile = platform::environment_path("USERPROFILE");
        profile && std::filesystem::is_directory(*profile / "Desktop", ec))
        folder = *profile / "Desktop";
    else
        folder = shell::user_data_dir();
    std::filesystem::create_directories(folder, ec);
    const auto target = folder / benchmark_png_name(std::chrono::system_clock::now());
    if (auto written = files::write_file_atomic(target, *png); !written) return fail(written.error());
    return target;
}

// ---- Cues ----

std::vector<std::array<std::uint32_t, 2>> cue_tones(std::string_view kind) {
    if (kind == "start") return {{880, 120}};
    if (kind == "tick") return {{660, 55}};
    if (kind == "done") return {{1046, 110}, {0, 60}, {1318, 160}};
    return {};
}

CuePlayer::~CuePlayer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool CuePlayer::play(std::string_view kind) {
    if (cue_tones(kind).empty()) return true;
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxQueued) return false;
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

CuePlayer& cue_player() {
    // Never destroyed: a cue may still play while the process ends.
    static CuePlayer* player = new CuePlayer();
    return *player;
}

} // namespace zz::audits
