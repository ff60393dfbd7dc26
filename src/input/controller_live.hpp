#pragma once
// The live controller monitor: for every game controller its measured report rate,
// jitter, sticks and triggers and the resting drift of both sticks, measured by the
// worker "controller-live-monitor" while the page asks for snapshots.
#include "core/json.hpp"
#include "input/controllers.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::input {

using LiveClock = std::chrono::steady_clock;

struct StickDriftTracker {
    std::optional<LiveClock::time_point> anchor;
    float anchor_x = 0, anchor_y = 0;
    float drift = 0; // percent of full deflection
    void update(float x, float y, LiveClock::time_point t);
};

// The six values of a report: left x, left y, right x, right y (−1..1), left and
// right trigger (0..1).
using ControllerValues = std::array<float, 6>;

class ControllerLiveStats {
  public:
    ControllerLiveStats();
    // One report at instant t: its interval joins the window (40 µs to 120 ms), the
    // window keeps at most 1200 intervals of the last 400 ms, and with 4 or more the
    // rate, mean and jitter follow from running sums.
    void record_report(LiveClock::time_point t, const ControllerValues& values);
    std::size_t window_size() const { return size_; }

    StickDriftTracker left_drift, right_drift;
    std::optional<LiveClock::time_point> last_report;
    ControllerValues values{};
    std::uint32_t live_hz = 0;
    std::uint32_t peak_hz = 0;
    float mean_interval_ms = 0;
    float jitter_ms = 0;

  private:
    struct Entry {
        LiveClock::time_point at;
        std::uint64_t interval_us;
    };
    void push(const Entry& e);
    void pop();
    std::vector<Entry> ring_;
    std::size_t head_ = 0, size_ = 0;
    std::uint64_t sum_ = 0, sum_squares_ = 0;
};

std::uint8_t recommended_deadzone(float left_drift, float right_drift);

struct XInputSlotStats {
    std::uint32_t slot = 0;
    std::uint32_t last_packet = 0;
    ControllerLiveStats stats;
};

struct ControllerState {
    std::vector<ControllerDevice> controllers;
    std::string status_message = "Native HID + XInput Engine bereit (bis 8000 Hz / 0.125 ms Präzision).";
    std::string status_message_en = "Native HID + XInput engine ready (up to 8000 Hz / 0.125 ms precision).";
    std::map<std::string, ControllerLiveStats> hid_stats;
    std::map<std::uint32_t, XInputSlotStats> xinput_stats;
    bool rescan_requested = true;
};

struct ControllerLiveEntry {
    std::string id, name;
    std::uint16_t vendor_id = 0, product_id = 0;
    std::string backend, transport;
    bool connected = false;
    std::optional<std::string> usb_parent_instance_id, usb_child_hid_instance_id;
    bool usb_high_speed = false;
    std::uint32_t max_overclock_hz = 0, active_usb_b_interval = 0, active_usb_theoretical_hz = 0;
    bool overclock_supported = false, native_high_hz = false;
    std::string overclock_note, overclock_note_en;
    bool filter_active = false;
    std::uint32_t configured_b_interval = 0, configured_target_hz = 0;
    std::uint32_t live_hz = 0, peak_hz = 0;
    float avg_interval_ms = 0, jitter_ms = 0;
    ControllerValues values{};
    float max_left_drift_pct = 0, max_right_drift_pct = 0;
    std::uint8_t recommended_deadzone_pct = 3;
};

struct ControllerLiveSnapshot {
    bool driver_installed = false;
    bool driver_signed_nopatch = false;
    bool is_elevated_admin = false;
    std::vector<ControllerLiveEntry> controllers;
    std::optional<std::string> active_controller_id;
    std::string status_message, status_message_en;
};
void to_json(Json& j, const ControllerLiveSnapshot& s);

// The entries of a state, sorted (connected first, then "USB" first), without locking.
std::vector<ControllerLiveEntry> build_live_entries(const ControllerState& state);

// Scans the machine; a test puts its own scan in.
using ControllerScan = std::vector<ControllerDevice> (*)();

class ControllerLiveEngine {
  public:
    static constexpr std::string_view kStateKey = "ctrl";
    struct Shared {
        std::mutex mutex;
        ControllerState state;
        std::atomic<std::uint64_t> last_request{0};
        std::atomic<bool> pause{false};
        std::atomic<bool> stop{false};
        LiveClock::time_point started = LiveClock::now();
        ControllerScan scan = full_controller_scan;
    };
    // Starts the worker unless told not to (tests drive the state themselves).
    explicit ControllerLiveEngine(bool start_worker = true, ControllerScan scan = full_controller_scan);
    ~ControllerLiveEngine();
    ControllerLiveEngine(const ControllerLiveEngine&) = delete;
    ControllerLiveEngine& operator=(const ControllerLiveEngine&) = delete;

    ControllerLiveSnapshot snapshot();
    ControllerLiveSnapshot rescan();
    ControllerLiveSnapshot reset_drift_peaks();
    // Ends the worker and waits for it (the clean shutdown).
    void stop();
    bool worker_running() const;

    Shared& shared() { return *shared_; }

  private:
    std::shared_ptr<Shared> shared_;
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

// The worker's loop on the shared state until stop is set.
void run_controller_monitor(const std::shared_ptr<ControllerLiveEngine::Shared>& shared);

// Six values from a report of the given vendor and product: the fixed Sony layouts,
// else nothing (the caller decodes generically).
std::optional<ControllerValues> decode_sony_report(std::uint16_t vendor, std::uint16_t product,
                                                   std::string_view report);

} // namespace zz::input
