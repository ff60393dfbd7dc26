#pragma once
// The DXGI present trace and the frame-time store it fills: read by the live monitor,
// the FPS benchmark and frame generation.
#include "core/result.hpp"
#include "platform/trace.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zz::audits {

// The last frame times of one process, oldest first; a full ring drops its oldest.
class FrameTimeRing {
  public:
    static constexpr std::size_t kCapacity = 1000;

    FrameTimeRing() : values_(std::make_unique<std::array<double, kCapacity>>()) {}
    void push(double ms) {
        (*values_)[(start_ + size_) % kCapacity] = ms;
        if (size_ < kCapacity)
            ++size_;
        else
            start_ = (start_ + 1) % kCapacity;
    }
    std::size_t size() const { return size_; }
    // The values in arrival order.
    std::vector<double> values() const {
        std::vector<double> out;
        out.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i)
            out.push_back((*values_)[(start_ + i) % kCapacity]);
        return out;
    }

  private:
    std::unique_ptr<std::array<double, kCapacity>> values_; // allocated in full at creation
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

struct DxgiPresentTracker {
    bool session_running = false;
    std::unordered_map<std::uint32_t, std::chrono::steady_clock::time_point> last_seen;
    std::unordered_map<std::uint32_t, std::int64_t> last_present_ts;
    std::unordered_map<std::uint32_t, FrameTimeRing> frame_times_ms;
};

// The one store of the process, behind its one lock; created on first use and never
// destroyed.
struct PresentStore {
    std::mutex mutex;
    DxgiPresentTracker tracker;
};
PresentStore& dxgi_present_store();

// ---- The present trace ----

inline constexpr std::string_view kDxgiSessionName = "TindrelCoreDxgiEtw";
// Microsoft-Windows-DXGI.
inline constexpr platform::TraceGuid kDxgiProvider{
    0xCA11C036, 0x0102, 0x4A2D, {0xA6, 0xAD, 0xF0, 0x3C, 0xFE, 0xD5, 0xD3, 0xC9}};
// Present start and PresentMultiplaneOverlay start.
inline constexpr std::uint16_t kPresentStartEvent = 42;
inline constexpr std::uint16_t kPresentMpoStartEvent = 55;
inline constexpr double kMinFrameTimeMs = 0.25;
inline constexpr double kMaxFrameTimeMs = 250.0;

// One present event into a store: never waits for the lock (a busy store drops the
// event) and allocates only for a process seen for the first time.
void record_present_event(PresentStore& store, const platform::TraceEvent* event,
                          std::chrono::steady_clock::time_point now);
// The trace's event callback, into the process's store.
void on_dxgi_present_event(const platform::TraceEvent* event);
// Empties the store's processes in one locked step; session_running stays.
void clear_present_store(PresentStore& store);
// Drops the entries of processes that are no longer running (call with the store
// locked); alive holds the running process ids.
template <class AliveMap> void forget_ended_processes(DxgiPresentTracker& tracker, const AliveMap& alive) {
    std::erase_if(tracker.last_seen, [&](const auto& e) { return !alive.contains(e.first); });
    std::erase_if(tracker.last_present_ts, [&](const auto& e) { return !alive.contains(e.first); });
    std::erase_if(tracker.frame_times_ms, [&](const auto& e) { return !alive.contains(e.first); });
}

// Starts the trace's consumer thread and waits until its session is set up. Nothing
// happens when the trace already runs. The error says why it could not start (no
// administrator rights, or which call failed).
Result<void> start_fps_etw_monitor();
// Stops the session by its name and waits briefly for the consumer thread to end.
// Harmless when nothing runs.
void stop_dxgi_etw_session();
// The start-up sweep: a present-trace session of this name that a crashed run left
// behind is stopped (while no consumer of this process runs).
void stop_leftover_present_trace();
// True from a successful start until the consumer ends or a stop.
bool fps_etw_active();

} // namespace zz::audits
