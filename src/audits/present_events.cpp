#include "audits/present_events.hpp"

#include "platform/process.hpp"
#include "shell/win_utils.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace zz::audits {

PresentStore& dxgi_present_store() {
    // Never destroyed: the trace's consumer thread may still run while the process ends.
    static PresentStore* store = new PresentStore();
    return *store;
}

// ---- The store ----

namespace {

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
    auto thread = platform::start_thread(
        [setup, generation] { run_dxgi_present_trace(std::move(*setup), generation); });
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

} // namespace zz::audits
